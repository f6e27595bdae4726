// Serial console: the polled driver for UART1 and UART2, and the text layer
// on top of it (line-feed translation, formatted output, line editing,
// number input).
#include <climits>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "def.h"
#include "ep7312.h"
#include "consol.h"

#define KEY_BS    8     // backspace: erases the last stored character
#define KEY_LF    10
#define KEY_CR    13    // ends an input line
#define KEY_BEL   7     // answers a key that the line has no room for

#define PRINTF_BUF_SIZE  256   // one formatted text and its terminator
#define INTNUM_BUF_SIZE  30    // one typed number line and its terminator
#define LINE_MAX         255   // the console's line: the longest unbounded input

extern "C" {

// The console's channel: 1 is UART1, every other value UART2.
int __wChannel = 1;

}  // extern "C"

// ---- driver --------------------------------------------------------------------------

namespace {

// The four registers of one UART.
struct Uart {
    volatile U32 &rSysCon;
    volatile U32 &rSysFlg;
    volatile U32 &rData;
    volatile U32 &rBrLcr;
};

// The UART selected at this moment; read once at the start of each call.
inline Uart __SelectedUart(void)
{
    if (__wChannel == 1) {
        return Uart{rSYSCON1, rSYSFLG1, rUARTDR1, rUBRLCR1};
    }
    return Uart{rSYSCON2, rSYSFLG2, rUARTDR2, rUBRLCR2};
}

}  // namespace

extern "C" void CONSOL_Select(int wCh)
{
    __wChannel = wCh;
}

// Bit rate divisor for a rate in bit/s, 230400 / wBaud - 1, kept within its
// 12-bit field: a rate below 57 bit/s (0 and negative rates included) gets
// the slowest rate the UART gives, a rate above 230400 the fastest.
static U32 __BaudDivisor(int wBaud)
{
    if (wBaud <= 0) {
        return UBRLCR_BRDIV;
    }
    int wDivisor = UART_CLK_DIV / wBaud - 1;
    if (wDivisor < 0) {
        return 0;
    }
    if (wDivisor > UBRLCR_BRDIV) {
        return UBRLCR_BRDIV;
    }
    return (U32)wDivisor;
}

// Line format first, then the enable bit; the other SYSCON bits are kept.
// Any non-zero FIFO flag turns the FIFOs on.
extern "C" void CONSOL_Init(int wBaud, unsigned char bFifoFlag)
{
    Uart uart = __SelectedUart();
    U32 wFifo = bFifoFlag ? 1u : 0u;

    uart.rBrLcr = __BaudDivisor(wBaud) | (wFifo << UBRLCR_FIFOEN_SHIFT) | UBRLCR_WRDLEN8;
    uart.rSysCon = uart.rSysCon | SYSCON_UARTEN;
}

extern "C" unsigned char CONSOL_GetCh(void)
{
    Uart uart = __SelectedUart();

    while (uart.rSysFlg & SYSFLG_URXFE) {
    }
    return (unsigned char)uart.rData;
}

extern "C" unsigned char CONSOL_GetChar(unsigned char *pbData)
{
    Uart uart = __SelectedUart();

    if (uart.rSysFlg & SYSFLG_URXFE) {
        return 0;
    }
    *pbData = (unsigned char)uart.rData;
    return 1;
}

extern "C" void CONSOL_SendChar(unsigned char bData)
{
    Uart uart = __SelectedUart();

    while (uart.rSysFlg & SYSFLG_UTXFF) {
    }
    uart.rData = bData;
}

// ---- text output ---------------------------------------------------------------------------

extern "C" void CONSOL_SendCh(unsigned char bData)
{
    if (bData == KEY_LF) {
        CONSOL_SendChar(KEY_CR);
    }
    CONSOL_SendChar(bData);
}

extern "C" void CONSOL_SendString(const char *pbString)
{
    while (*pbString != 0) {
        CONSOL_SendCh((unsigned char)*pbString++);
    }
}

// The text is cut at 255 characters: the formatting never writes past the buffer.
extern "C" void CONSOL_Printf(const char *pcFmt, ...)
{
    va_list ap;
    char pbString[PRINTF_BUF_SIZE];

    va_start(ap, pcFmt);
    CONSOL_VFormat(pbString, sizeof pbString, pcFmt, ap);
    va_end(ap);
    CONSOL_SendString(pbString);
}

// ---- text input ------------------------------------------------------------------------------

// Reads one line with echo into pbString, ended by carriage return (neither
// stored nor echoed); backspace erases the last stored character. At most
// wMax characters are stored: a key beyond that is not stored and not
// echoed, the bell answers it instead; backspace and Enter still work. The
// line is terminated and a line feed sent at the end.
static void __GetLine(char *pbString, size_t wMax)
{
    char *pbPos = pbString;

    for (;;) {
        unsigned char cChar = CONSOL_GetCh();

        if (cChar == KEY_CR) {
            break;
        }
        if (cChar == KEY_BS) {
            if (pbPos > pbString) {
                CONSOL_Printf("\b \b");
                pbPos--;
            }
            continue;
        }
        if ((size_t)(pbPos - pbString) >= wMax) {
            CONSOL_SendChar(KEY_BEL);
            continue;
        }
        *pbPos++ = (char)cChar;
        CONSOL_SendCh(cChar);
    }
    *pbPos = 0;
    CONSOL_SendCh(KEY_LF);
}

extern "C" void CONSOL_GetString(char *pbString)
{
    __GetLine(pbString, LINE_MAX);
}

// A buffer of no byte gets nothing, not even the terminator, and the line
// is still read to its end.
extern "C" void CONSOL_GetStringN(char *pbString, size_t wSize)
{
    if (wSize == 0) {
        char bNone;
        __GetLine(&bNone, 0);
        return;
    }
    __GetLine(pbString, wSize - 1);
}

// The console's character tests for hexadecimal digits.
static inline int __isalpha(unsigned char c)
{
    return c > '9';
}

static inline int __isupper(unsigned char c)
{
    return (c & 0x20) == 0;
}

// Decimal text as strtol reads it, with the sign noted before it applied
// first, then limited to the 32-bit range: "-2147483648" is the smallest
// number, not its neighbour.
static int __DecimalValue(const char *pbString, int wMinus)
{
    long long wValue = strtoll(pbString, 0, 10);

    if (wMinus) {
        wValue = (wValue == LLONG_MIN) ? LLONG_MAX : -wValue;
    }
    if (wValue > INT_MAX) {
        return INT_MAX;
    }
    if (wValue < INT_MIN) {
        return INT_MIN;
    }
    return (int)wValue;
}

// Every character counts as a digit; the arithmetic wraps around at 32 bits.
static U32 __HexValue(const char *pbString, int wLastIndex)
{
    U32 wResult = 0;

    for (int i = 0; i <= wLastIndex; i++) {
        unsigned char c = (unsigned char)pbString[i];

        if (!__isalpha(c)) {
            wResult = wResult * 16 + (U32)(c - 48);
        } else if (__isupper(c)) {
            wResult = wResult * 16 + (U32)(c - 55);
        } else {
            wResult = wResult * 16 + (U32)(c - 87);
        }
    }
    return wResult;
}

extern "C" int CONSOL_GetIntNum(void)
{
    char abStr[INTNUM_BUF_SIZE];
    char *pbString = abStr;
    int wMinus = 0;
    int wBase = 10;
    int wLastIndex;

    __GetLine(abStr, sizeof abStr - 1);

    if (pbString[0] == '-') {
        wMinus = 1;
        pbString++;
    }
    if (pbString[0] == '0' && (pbString[1] == 'x' || pbString[1] == 'X')) {
        wBase = 16;
        pbString += 2;
    }
    wLastIndex = (int)strlen(pbString) - 1;
    if (wLastIndex >= 0 && (pbString[wLastIndex] == 'h' || pbString[wLastIndex] == 'H')) {
        wBase = 16;
        pbString[wLastIndex] = 0;
        wLastIndex--;
    }

    if (wBase == 10) {
        return __DecimalValue(pbString, wMinus);
    }
    U32 wResult = __HexValue(pbString, wLastIndex);
    return (int)(wMinus ? 0u - wResult : wResult);
}

extern "C" void CONSOL_Scanf(const char *pcFmt, ...)
{
    va_list ap;
    char cChar;

    va_start(ap, pcFmt);
    while ((cChar = *pcFmt++) != 0) {
        if (cChar != '%') {
            continue;
        }
        // A field width bounds a text line (%7s) and nothing else: before
        // any other letter the digits are ordinary characters, and the
        // percent sign that they follow converts nothing.
        size_t wWidth = 0;
        const char *pcAt = pcFmt;
        while (*pcAt >= '0' && *pcAt <= '9') {
            wWidth = wWidth * 10 + (size_t)(*pcAt++ - '0');
            if (wWidth > LINE_MAX) {
                wWidth = LINE_MAX;
            }
        }
        if (*pcAt == 's' || *pcAt == 'S') {
            pcFmt = pcAt;
        } else {
            wWidth = 0;
        }
        // The conversion letter is looked at here and passed over as an
        // ordinary character on the next round.
        switch (*pcFmt) {
        case 'c':
        case 'C': {
            unsigned char *pbChar = va_arg(ap, unsigned char *);
            *pbChar = CONSOL_GetCh();
            break;
        }
        case 'i':
        case 'I': {
            int *pwInt = va_arg(ap, int *);
            *pwInt = CONSOL_GetIntNum();
            break;
        }
        case 's':
        case 'S': {
            char *pbString = va_arg(ap, char *);
            if (wWidth == 0) {
                CONSOL_GetString(pbString);
            } else {
                CONSOL_GetStringN(pbString, wWidth + 1);
            }
            break;
        }
        default:
            break;
        }
    }
    va_end(ap);
}
