// Console confirmation before a boot-loader write: the terminal goes raw
// without echo and a small line editor reads the answer.
#include "confirm.h"

#include <cstdio>
#include <cstring>
#include <termios.h>

#include "log.h"

char g_szInputBuf[UPDATE_INPUT_LEN] = {};

namespace {

constexpr int KEY_CTRL_C = 0x03;
constexpr int KEY_BACKSPACE = 0x08;
// In raw mode the terminal no longer turns Return into a line feed, so the answer ends at 0x0d.
constexpr int KEY_RETURN = 0x0d;
constexpr int KEY_ESCAPE = 0x1b;

void Echo(const char *pszBytes, size_t ulLen)
{
    for (size_t i = 0; i < ulLen; ++i) {
        putc(pszBytes[i], stdout);
    }
    fflush(stdout);
}

}  // namespace

int UPDATE_ReadInputLine(char *pszBuf)
{
    size_t ulPos = 0;
    bool bEscape = false;
    bool bBracket = false;
    for (;;) {
        int c = getc(stdin);
        // The raw terminal turns Ctrl-C into no signal: the key itself
        // ends the question unanswered, as the end of the input does.
        if (c == EOF || c == KEY_CTRL_C) {
            pszBuf[ulPos] = '\0';
            return -1;
        }
        if (c == KEY_RETURN) {
            pszBuf[ulPos] = '\0';
            return 0;
        }
        if (c == KEY_BACKSPACE) {
            if (ulPos > 0) {
                ulPos--;
                Echo("\b \b", 3);
            }
            continue;
        }
        if (c == KEY_ESCAPE) {
            bEscape = true;
            continue;
        }
        if (c == '[') {
            if (bEscape) {
                bBracket = true;
            }
            continue;
        }
        if (c >= 'A' && c <= 'D' && bBracket) {
            // The last letter of a cursor key.
            bEscape = false;
            bBracket = false;
            continue;
        }
        if (c >= 0x20 && c <= 0x7e) {
            if (ulPos < UPDATE_INPUT_LEN - 1) {
                pszBuf[ulPos++] = static_cast<char>(c);
                char ch = static_cast<char>(c);
                Echo(&ch, 1);
            }
            continue;
        }
        // Line feeds, other control characters and bytes above 0x7e are ignored.
    }
}

// Returns 0 only for exactly "y" or "yes"; "Y", an empty line and end of input all count as a
// refusal.
int UPDATE_UserConfirm()
{
    int fd = fileno(stdin);
    struct termios stSaved {};
    (void)tcgetattr(fd, &stSaved);
    struct termios stWork = stSaved;
    stWork.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);

    UPDATE_Print("\r\nplease make sure the device will not be powered off or rebooted while updating!");
    UPDATE_Print("\r\nplease confirm (y/n):");

    // TCSAFLUSH also discards what was typed before the question.
    if (tcsetattr(fd, TCSAFLUSH, &stWork) != 0) {
        UPDATE_LOG("Set Attributes First Failed!\n");
    }
    // Raw mode hands over each byte as typed and turns off the signal keys, so Ctrl-C arrives as a
    // control character that the editor ignores.
    cfmakeraw(&stWork);
    if (tcsetattr(fd, TCSAFLUSH, &stWork) != 0) {
        UPDATE_LOG("Set Attributes Second Failed!\n");
    }

    int lRet = UPDATE_ReadInputLine(g_szInputBuf);
    (void)tcsetattr(fd, TCSANOW, &stSaved);
    // The saved settings are put back before the answer is judged, so neither return path skips
    // that step.
    if (lRet == -1) {
        return -1;
    }
    return strcmp(g_szInputBuf, "yes") == 0 || strcmp(g_szInputBuf, "y") == 0 ? 0 : -1;
}
