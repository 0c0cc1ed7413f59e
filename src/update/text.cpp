#include "text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string UPDATE_ShellQuoted(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('\'');
    for (char c : value) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

int UPDATE_ShellQuote(const char *pszValue, char *pszOut, size_t ulOutSize)
{
    if (pszOut == nullptr || ulOutSize == 0) {
        return -1;
    }
    pszOut[0] = '\0';
    if (pszValue == nullptr) {
        return -1;
    }
    std::string quoted = UPDATE_ShellQuoted(pszValue);
    // The terminator needs a byte too: ab quotes to four characters and needs five.
    if (quoted.size() >= ulOutSize) {
        return -1;
    }
    std::memcpy(pszOut, quoted.c_str(), quoted.size() + 1);
    return 0;
}

int UPDATE_FormatBounded(char *pszBuf, size_t ulSize, const char *pszFmt, ...)
{
    if (pszBuf == nullptr || ulSize == 0) {
        return -1;
    }
    va_list ap;
    va_start(ap, pszFmt);
    int n = vsnprintf(pszBuf, ulSize, pszFmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs. After -1 the buffer may hold a cut text,
    // which must not be used.
    if (n < 0 || static_cast<size_t>(n) >= ulSize) {
        return -1;
    }
    return 0;
}

void UPDATE_CopyPiece(char *pszDst, size_t ulSize, const char *pszSrc, size_t ulLen)
{
    if (pszDst == nullptr || ulSize == 0) {
        return;
    }
    size_t n = pszSrc != nullptr ? std::min(ulLen, ulSize - 1) : 0;
    if (n > 0) {
        std::memcpy(pszDst, pszSrc, n);
    }
    pszDst[n] = '\0';
}

void UPDATE_CopyBounded(char *pszDst, size_t ulSize, const char *pszSrc)
{
    if (ulSize > 0) {
        UPDATE_CopyPiece(pszDst, ulSize, pszSrc, pszSrc != nullptr ? strnlen(pszSrc, ulSize - 1) : 0);
    }
}

int UPDATE_AppendBounded(char *pszBuf, size_t ulSize, const char *pszText)
{
    size_t used = strnlen(pszBuf, ulSize);
    size_t add = std::strlen(pszText);
    // The first test also keeps the subtraction from reaching zero room. With size 8 and 5 used,
    // two characters fit and three do not.
    if (used >= ulSize || add >= ulSize - used) {
        return -1;
    }
    std::memcpy(pszBuf + used, pszText, add + 1);
    return 0;
}

const char *UPDATE_TextFrom(const char *pszText, size_t ulPos)
{
    // At a length equal to ulPos this points at the terminator, which is also an empty text.
    return pszText != nullptr && strnlen(pszText, ulPos) == ulPos ? pszText + ulPos : "";
}

uint32_t UPDATE_StrToUl32(const char *pszText, int lBase)
{
    const char *psz = pszText;
    while (isspace(static_cast<unsigned char>(*psz))) {
        ++psz;
    }
    bool bNegative = false;
    if (*psz == '+' || *psz == '-') {
        bNegative = *psz == '-';
        ++psz;
    }
    if (!isdigit(static_cast<unsigned char>(*psz))) {
        return 0;
    }
    errno = 0;
    unsigned long long ullValue = strtoull(psz, nullptr, lBase);
    if (errno == ERANGE || ullValue > UINT32_MAX) {
        return UINT32_MAX;
    }
    auto ulValue = static_cast<uint32_t>(ullValue);
    return bNegative ? 0u - ulValue : ulValue;
}

uint32_t UPDATE_HexStrToUl(const char **ppszCursor)
{
    uint32_t ulValue = 0;
    const char *p = *ppszCursor;
    for (;; ++p) {
        unsigned ulDigit;
        if (*p >= '0' && *p <= '9') {
            ulDigit = static_cast<unsigned>(*p - '0');
        } else if (*p >= 'a' && *p <= 'f') {
            ulDigit = static_cast<unsigned>(*p - 'a' + 10);
        } else if (*p >= 'A' && *p <= 'F') {
            ulDigit = static_cast<unsigned>(*p - 'A' + 10);
        } else {
            break;
        }
        ulValue = ulValue * 16 + ulDigit;
    }
    *ppszCursor = p;
    return ulValue;
}
