// Console exerciser: one command letter at a time, typed on UART1, runs one
// console routine on typed input. Inputs are echoed as the routines do;
// where a result follows the inputs it is framed by STX and ETX. Every
// command ends with EOT.
#include "includes.h"

#define STX 2
#define ETX 3
#define EOT 4

static char abLine[640];     // longer than any typed line of the tests
static char abFormat[300];

// Reads a number line as the 32-bit word it types (hexadecimal wraps).
static unsigned int GetWord(void)
{
    return (unsigned int)CONSOL_GetIntNum();
}

static void SendHex(const char *pbData)
{
    while (*pbData != 0) {
        CONSOL_Printf("%02x", (unsigned char)*pbData++);
    }
}

// Formats one typed value with a typed format, through CONSOL_Printf (or
// printf when bStd is set). The type letter says what follows the format:
// i, c, p: one number line; l, d: two number lines (high word, low word,
// of a 64-bit integer or of the bits of a double); w: two number lines
// (an int for a '*', then the int value); s: a text line; n: nothing (the
// format's %n stores the count, which is printed behind the text).
static void FormatCommand(int bStd)
{
    unsigned char bType = CONSOL_GetCh();
    CONSOL_GetString(abFormat);

    unsigned int wHi = 0, wLo = 0;
    if (bType == 's') {
        CONSOL_GetString(abLine);
    } else if (bType == 'n') {
    } else if (bType == 'l' || bType == 'd' || bType == 'w') {
        wHi = GetWord();
        wLo = GetWord();
    } else {
        wLo = GetWord();
    }
    unsigned long long wBits = ((unsigned long long)wHi << 32) | wLo;
    double dValue;
    __builtin_memcpy(&dValue, &wBits, sizeof dValue);

    int wRet = 0;
    CONSOL_SendChar(STX);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (bType) {
    case 's':
        if (bStd) wRet = printf(abFormat, abLine); else CONSOL_Printf(abFormat, abLine);
        break;
    case 'l':
        if (bStd) wRet = printf(abFormat, (long long)wBits); else CONSOL_Printf(abFormat, (long long)wBits);
        break;
    case 'd':
        if (bStd) wRet = printf(abFormat, dValue); else CONSOL_Printf(abFormat, dValue);
        break;
    case 'w':
        if (bStd) wRet = printf(abFormat, (int)wHi, (int)wLo); else CONSOL_Printf(abFormat, (int)wHi, (int)wLo);
        break;
    case 'n': {
        int wCount = -1;
        if (bStd) wRet = printf(abFormat, &wCount); else CONSOL_Printf(abFormat, &wCount);
        CONSOL_Printf("|%d", wCount);
        break;
    }
    case 'p':
        if (bStd) wRet = printf(abFormat, (void *)wLo); else CONSOL_Printf(abFormat, (void *)wLo);
        break;
    default:
        if (bStd) wRet = printf(abFormat, (int)wLo); else CONSOL_Printf(abFormat, (int)wLo);
        break;
    }
#pragma GCC diagnostic pop
    CONSOL_SendChar(ETX);
    if (bStd) {
        CONSOL_Printf("%d", wRet);
    }
}

// An 8-byte buffer with a guard word behind it, for the bounded line input.
struct GuardedLine {
    char abLine[8];
    unsigned int wGuard;
};

static void SendGuarded(const GuardedLine &line, int bTerminated)
{
    CONSOL_SendChar(STX);
    if (bTerminated) {
        SendHex(line.abLine);
    } else {
        CONSOL_Printf("%02x", (unsigned char)line.abLine[0]);
    }
    CONSOL_Printf(",%08x", line.wGuard);
    CONSOL_SendChar(ETX);
}

static void Command(unsigned char bCmd)
{
    switch (bCmd) {
    case 's':  // a line: its bytes in hexadecimal
        CONSOL_GetString(abLine);
        CONSOL_SendChar(STX);
        SendHex(abLine);
        CONSOL_SendChar(ETX);
        break;
    case 'n':  // a number line
        CONSOL_Printf("%c%d%c", STX, CONSOL_GetIntNum(), ETX);
        break;
    case 'f': {  // scanf "%i %s"
        int wNum = 0;
        CONSOL_Scanf("%i %s", &wNum, abLine);
        CONSOL_Printf("%c%d,%s%c", STX, wNum, abLine, ETX);
        break;
    }
    case 'c': {  // scanf "%c": one byte, no echo
        unsigned char bChar = 0xAA;
        CONSOL_Scanf("%c", &bChar);
        CONSOL_Printf("%c%02x%c", STX, bChar, ETX);
        break;
    }
    case 'd': {  // scanf "%d%c": %d takes nothing, so %c gets the first pointer
        unsigned char bFirst = 0xAA, bSecond = 0xAA;
        CONSOL_Scanf("%d%c", &bFirst, &bSecond);
        CONSOL_Printf("%c%02x,%02x%c", STX, bFirst, bSecond, ETX);
        break;
    }
    case 'w': {  // scanf "%3c%5i%c": widths bound %s only, so %c gets the first pointer
        unsigned char bFirst = 0xAA, bSecond = 0xAA;
        CONSOL_Scanf("%3c%5i%c", &bFirst, &bSecond);
        CONSOL_Printf("%c%02x,%02x%c", STX, bFirst, bSecond, ETX);
        break;
    }
    case 'q': {  // scanf "%%i": the second percent sign starts a conversion
        int wNum = 7;
        CONSOL_Scanf("%%i", &wNum);
        CONSOL_Printf("%c%d%c", STX, wNum, ETX);
        break;
    }
    case 'N': {  // bounded line into 8 bytes, the size typed as one digit
        GuardedLine line = {{'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'}, 0xC0FFEE00u};
        size_t wSize = (size_t)(CONSOL_GetCh() - '0');
        CONSOL_GetStringN(line.abLine, wSize);
        SendGuarded(line, wSize > 0);
        break;
    }
    case 'W': {  // scanf "%7s" into 8 bytes
        GuardedLine line = {{'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'}, 0xC0FFEE00u};
        CONSOL_Scanf("%7s", line.abLine);
        SendGuarded(line, 1);
        break;
    }
    case 'z':  // scanf without conversions returns at once
        CONSOL_Scanf("no conversion");
        CONSOL_Printf("%cback%c", STX, ETX);
        break;
    case 'F':
        FormatCommand(0);
        break;
    case 'P':
        FormatCommand(1);
        break;
    case 'g': {  // non-blocking read, right away
        unsigned char bData = 0xAA;
        unsigned char bGot = CONSOL_GetChar(&bData);
        CONSOL_Printf("%c%d,%02x%c", STX, bGot, bData, ETX);
        break;
    }
    case 'G': {  // non-blocking read after the next bytes have arrived
        for (volatile int i = 0; i < 100000; i++) {
        }
        unsigned char bData = 0xAA;
        unsigned char bGot = CONSOL_GetChar(&bData);
        unsigned char bNext = CONSOL_GetCh();
        CONSOL_Printf("%c%d,%02x,%02x%c", STX, bGot, bData, bNext, ETX);
        break;
    }
    case 'i': {  // CONSOL_Init(baud, fifo) on a typed channel, then back to UART1
        int wCh = CONSOL_GetIntNum();
        int wBaud = CONSOL_GetIntNum();
        int wFifo = CONSOL_GetIntNum();
        CONSOL_Select(wCh);
        CONSOL_Init(wBaud, (unsigned char)wFifo);
        CONSOL_Select(1);
        break;
    }
    case 'u': {  // one line on a typed channel, then back to UART1
        int wCh = CONSOL_GetIntNum();
        CONSOL_Select(wCh);
        CONSOL_SendString("on\n");
        CONSOL_Select(1);
        break;
    }
    case 'x':  // a bare line feed
        CONSOL_SendChar(10);
        break;
    case 'o':  // string output cases
        CONSOL_SendString("A\nB");
        CONSOL_SendString("");
        CONSOL_SendString("\r\n");
        break;
    case 'b':  // the banner on UART2 at another rate
        CONSOL_Select(2);
        CONSOL_Init(57600, 1);
        __vLogo();
        CONSOL_Select(1);
        break;
    default:
        CONSOL_SendString("?");
        break;
    }
}

void APP_vMain(void)
{
    CONSOL_SendString("ready");
    CONSOL_SendChar(EOT);
    for (;;) {
        Command(CONSOL_GetCh());
        CONSOL_SendChar(EOT);
    }
}
