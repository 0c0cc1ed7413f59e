// Bounded text helpers: every command line and path goes through these so
// nothing is ever run or opened cut short, and outside values stay one word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Quotes a value for the shell: single quotes around it, each single quote
// inside written as '\''. 0, or -1 when the result does not fit the buffer
// (the buffer then holds an empty text).
int UPDATE_ShellQuote(const char *pszValue, char *pszOut, size_t ulOutSize);
std::string UPDATE_ShellQuoted(std::string_view value);

// snprintf that reports truncation: 0 when the whole text fits, -1 when it
// was cut or could not be formatted.
int UPDATE_FormatBounded(char *pszBuf, size_t ulSize, const char *pszFmt, ...)
    __attribute__((format(printf, 3, 4)));

// Copies at most ulSize - 1 characters and always terminates (cuts).
void UPDATE_CopyBounded(char *pszDst, size_t ulSize, const char *pszSrc);
// The same for a counted piece of text (ulLen characters, no NUL needed).
void UPDATE_CopyPiece(char *pszDst, size_t ulSize, const char *pszSrc, size_t ulLen);

// Appends to a NUL-terminated buffer; 0, or -1 (buffer unchanged) when the
// text would not fit whole.
int UPDATE_AppendBounded(char *pszBuf, size_t ulSize, const char *pszText);

// The text from position ulPos on, or an empty text when the text is shorter:
// fixed-position fields read through it never leave the text's buffer.
const char *UPDATE_TextFrom(const char *pszText, size_t ulPos);

// strtoul as a 32-bit C library does it, so a value reads the same on every
// build as on the device: out of range gives 0xffffffff, "-n" wraps, text
// without a digit gives 0.
uint32_t UPDATE_StrToUl32(const char *pszText, int lBase);

// Reads hexadecimal digits at *ppszCursor (no prefix, either case) and moves
// the cursor past them; 0 when there are none.
uint32_t UPDATE_HexStrToUl(const char **ppszCursor);
