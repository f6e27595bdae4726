// Serial console: a polled UART driver (UART1 or UART2) and a small text
// layer on top of it (line-feed translation, formatted output, line
// editing, number input). Usable from C and C++.
#ifndef CONSOL_H
#define CONSOL_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- driver ------------------------------------------------------------------------
// 1 selects UART1, any other value UART2; the default is UART1.
void CONSOL_Select(int wCh);
// Bit rate in bit/s (57 to 230400; others get the nearest rate the UART
// gives) and FIFO flag (0 off, else on) of the selected UART.
void CONSOL_Init(int wBaud, unsigned char bFifoFlag);
// Waits for a received character and returns it.
unsigned char CONSOL_GetCh(void);
// 1 and the character in *pbData if one is waiting, else 0 (*pbData untouched).
unsigned char CONSOL_GetChar(unsigned char *pbData);
// Waits for room in the transmitter and sends bData unchanged.
void CONSOL_SendChar(unsigned char bData);

// ---- text layer ----------------------------------------------------------------------
// Line feed goes out as CR LF; every other byte unchanged.
void CONSOL_SendCh(unsigned char bData);
void CONSOL_SendString(const char *pbString);
// vsprintf conventions; at most 255 characters of one call are sent.
void CONSOL_Printf(const char *pcFmt, ...) __attribute__((format(printf, 1, 2)));
// The formatting of CONSOL_Printf and printf, with vsnprintf's conventions
// (C99 conversions and length modifiers): at most wSize - 1 characters and
// the terminator are stored; the result is the length of the whole text.
int CONSOL_VFormat(char *pbBuf, size_t wSize, const char *pcFmt, va_list ap);
// Line input with echo and backspace editing, ended by carriage return.
// At most 255 characters are stored, so the buffer must hold 256 bytes; a
// key beyond that rings the bell (BEL, 7) and is neither stored nor echoed,
// while backspace and Enter still work.
void CONSOL_GetString(char *pbString);
// The same line input into a buffer of wSize bytes: at most wSize - 1
// characters and the terminator are stored, further keys ring the bell as
// above. A size of 0 stores nothing; the line is still read to its end.
void CONSOL_GetStringN(char *pbString, size_t wSize);
// Reads a line of at most 29 characters as a signed decimal number, or as a
// hexadecimal one with the prefix 0x/0X or the suffix h/H; a leading '-'
// negates.
int CONSOL_GetIntNum(void);
// %c, %i and %s conversions (also upper case); everything else is skipped.
// %s reads a line as CONSOL_GetString does (at most 255 characters); with a
// field width, %7s, at most that many characters and the terminator are
// stored. Digits after % before any other letter are ordinary characters:
// "%3c" converts nothing and takes no argument.
void CONSOL_Scanf(const char *pcFmt, ...);

#ifdef __cplusplus
}
#endif

#endif  // CONSOL_H
