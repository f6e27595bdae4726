// Formatting of the console's printers with the vsnprintf conventions of
// C: every conversion (d i o u x X c s p n % e E f F g G a A), every flag,
// field width and precision (also as *), and every length modifier (hh h l
// ll j z t L), all formatted here with no allocation and no state kept
// between calls, so that tasks may format at the same time. The text is cut
// to the buffer, always terminated; the result is the length the whole
// text would have had.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "consol.h"
#include "consol_digits.h"

namespace {

// The buffer being filled: characters beyond its room are counted only.
struct Sink {
    char *pbPos;
    size_t wRoom;    // characters that still fit before the terminator
    size_t wCount;   // characters of the whole text so far

    void Put(char c)
    {
        if (wRoom > 0) {
            *pbPos++ = c;
            wRoom--;
        }
        wCount++;
    }
    void Repeat(char c, int wTimes)
    {
        while (wTimes-- > 0) {
            Put(c);
        }
    }
    void Text(const char *pbText, size_t wLen)
    {
        while (wLen-- > 0) {
            Put(*pbText++);
        }
    }
};

// One conversion as the format writes it: flags, width, precision, length, letter.
struct Conversion {
    bool bLeft = false;     // '-'
    bool bPlus = false;     // '+'
    bool bSpace = false;    // ' '
    bool bAlt = false;      // '#'
    bool bZero = false;     // '0'
    int wWidth = 0;
    int wPrec = -1;         // -1: none given
    char cLen = 0;          // 'H' hh, 'h', 'l', 'L' ll or L, 'j', 'z', 't'
    char cConv = 0;
};

// Sends a converted field: sign or prefix, zeros, body, with the field
// width filled by blanks (or zeros after the prefix with the '0' flag).
void Field(Sink &out, const Conversion &cv, const char *pbPrefix, int wZeros, const char *pbBody, size_t wBodyLen,
           bool bZeroPad)
{
    const int wPrefixLen = (int)strlen(pbPrefix);
    int wPad = cv.wWidth - wPrefixLen - wZeros - (int)wBodyLen;
    if (wPad < 0) {
        wPad = 0;
    }
    if (!cv.bLeft && !bZeroPad) {
        out.Repeat(' ', wPad);
    }
    out.Text(pbPrefix, (size_t)wPrefixLen);
    if (!cv.bLeft && bZeroPad) {
        out.Repeat('0', wPad);
    }
    out.Repeat('0', wZeros);
    out.Text(pbBody, wBodyLen);
    if (cv.bLeft) {
        out.Repeat(' ', wPad);
    }
}

uintmax_t TakeUnsigned(const Conversion &cv, va_list &ap)
{
    switch (cv.cLen) {
    case 'H': return (unsigned char)va_arg(ap, unsigned int);
    case 'h': return (unsigned short)va_arg(ap, unsigned int);
    case 'l': return va_arg(ap, unsigned long);
    case 'L': return va_arg(ap, unsigned long long);
    case 'j': return va_arg(ap, uintmax_t);
    case 'z': return va_arg(ap, size_t);
    case 't': return (uintmax_t)va_arg(ap, ptrdiff_t);
    default: return va_arg(ap, unsigned int);
    }
}

intmax_t TakeSigned(const Conversion &cv, va_list &ap)
{
    switch (cv.cLen) {
    case 'H': return (signed char)va_arg(ap, int);
    case 'h': return (short)va_arg(ap, int);
    case 'l': return va_arg(ap, long);
    case 'L': return va_arg(ap, long long);
    case 'j': return va_arg(ap, intmax_t);
    case 'z': return (intmax_t)va_arg(ap, size_t);
    case 't': return va_arg(ap, ptrdiff_t);
    default: return va_arg(ap, int);
    }
}

__attribute__((noinline)) void Integer(Sink &out, const Conversion &cv, va_list &ap)
{
    char abDigits[24];  // 22 octal digits hold 64 bits
    const char *pbPrefix = "";
    uintmax_t wValue;
    unsigned wBase = 10;

    if (cv.cConv == 'd' || cv.cConv == 'i') {
        const intmax_t wSigned = TakeSigned(cv, ap);
        wValue = wSigned < 0 ? 0 - (uintmax_t)wSigned : (uintmax_t)wSigned;
        pbPrefix = wSigned < 0 ? "-" : cv.bPlus ? "+" : cv.bSpace ? " " : "";
    } else {
        wValue = TakeUnsigned(cv, ap);
        wBase = cv.cConv == 'o' ? 8 : cv.cConv == 'u' ? 10 : 16;
    }
    const char *pbDigitSet = cv.cConv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    int wLen = 0;
    for (uintmax_t v = wValue; v != 0; v /= wBase) {
        abDigits[sizeof abDigits - 1 - wLen++] = pbDigitSet[v % wBase];
    }
    if (wValue == 0 && cv.wPrec != 0) {
        abDigits[sizeof abDigits - 1 - wLen++] = '0';
    }
    int wZeros = cv.wPrec > wLen ? cv.wPrec - wLen : 0;
    if (cv.bAlt && cv.cConv == 'o' && wZeros == 0 && (wLen == 0 || abDigits[sizeof abDigits - wLen] != '0')) {
        wZeros = 1;
    }
    if (cv.bAlt && wValue != 0 && (cv.cConv == 'x' || cv.cConv == 'X')) {
        pbPrefix = cv.cConv == 'x' ? "0x" : "0X";
    }
    Field(out, cv, pbPrefix, wZeros, &abDigits[sizeof abDigits - wLen], (size_t)wLen,
          cv.bZero && cv.wPrec < 0);
}

// Writes a decimal exponent with its sign and at least wMinDigits digits
// into pbText; returns its length.
int ExponentText(char *pbText, int wExp, int wMinDigits)
{
    int wLen = 0;
    pbText[wLen++] = wExp < 0 ? '-' : '+';
    unsigned wAbs = wExp < 0 ? (unsigned)-wExp : (unsigned)wExp;
    char abDigits[12];
    int n = 0;
    do {
        abDigits[n++] = (char)('0' + wAbs % 10);
        wAbs /= 10;
    } while (wAbs != 0);
    while (n < wMinDigits) {
        abDigits[n++] = '0';
    }
    while (n > 0) {
        pbText[wLen++] = abDigits[--n];
    }
    return wLen;
}

// Hexadecimal floating point: 0x1.8p+0 for 1.5; exact unless a precision
// rounds it (to nearest, ties to even); subnormals as 0x0.xxxp-1022.
__attribute__((noinline)) void HexFloat(Sink &out, const Conversion &cv, double dValue)
{
    const bool bUpper = cv.cConv == 'A';
    uint64_t wBits;
    memcpy(&wBits, &dValue, sizeof wBits);
    const bool bNegative = (wBits >> 63) != 0;
    const int wExpField = (int)((wBits >> 52) & 0x7FF);
    uint64_t wFrac = wBits & 0xFFFFFFFFFFFFFull;
    const char *pbSign = bNegative ? "-" : cv.bPlus ? "+" : cv.bSpace ? " " : "";

    if (wExpField == 0x7FF) {
        const char *pbText = wFrac ? (bUpper ? "NAN" : "nan") : (bUpper ? "INF" : "inf");
        Field(out, cv, pbSign, 0, pbText, 3, false);
        return;
    }

    unsigned wLead = wExpField ? 1 : 0;
    int wExp = wExpField ? wExpField - 1023 : (wFrac ? -1022 : 0);
    int wDigits = 13;  // hexadecimal digits of the fraction
    if (cv.wPrec >= 0 && cv.wPrec < 13) {
        const int wDrop = 4 * (13 - cv.wPrec);
        const uint64_t wHalf = 1ull << (wDrop - 1);
        const uint64_t wRest = wFrac & ((1ull << wDrop) - 1);
        wFrac >>= wDrop;
        const uint64_t wLast = cv.wPrec ? wFrac : wLead;  // the digit a tie rounds to even
        if (wRest > wHalf || (wRest == wHalf && (wLast & 1))) {
            wFrac++;
            if (wFrac >> (4 * cv.wPrec)) {  // carried into the leading digit
                wFrac &= (1ull << (4 * cv.wPrec)) - 1;
                wLead++;
            }
        }
        wDigits = cv.wPrec;
    } else if (cv.wPrec < 0) {
        while (wDigits > 0 && (wFrac & 0xF) == 0) {
            wFrac >>= 4;
            wDigits--;
        }
    }

    char abBody[48];
    const char *pbDigitSet = bUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    int wLen = 0;
    abBody[wLen++] = pbDigitSet[wLead];
    if (wDigits > 0 || cv.bAlt) {
        abBody[wLen++] = '.';
    }
    for (int i = wDigits - 1; i >= 0; i--) {
        abBody[wLen++] = pbDigitSet[(wFrac >> (4 * i)) & 0xF];
    }
    const int wHead = wLen;  // end of the mantissa digits
    const int wTrailing = cv.wPrec > 13 ? cv.wPrec - 13 : 0;
    abBody[wLen++] = bUpper ? 'P' : 'p';
    wLen += ExponentText(&abBody[wLen], wExp, 1);

    // sign and 0x, blanks or zeros to the width, the digits, the zeros of a
    // precision beyond the exact digits, the exponent
    const char *pbPrefix = bNegative ? (bUpper ? "-0X" : "-0x")
                           : cv.bPlus ? (bUpper ? "+0X" : "+0x")
                           : cv.bSpace ? (bUpper ? " 0X" : " 0x")
                           : (bUpper ? "0X" : "0x");
    const int wPrefixLen = (int)strlen(pbPrefix);
    int wPad = cv.wWidth - wPrefixLen - wLen - wTrailing;
    if (wPad < 0) {
        wPad = 0;
    }
    if (!cv.bLeft && !cv.bZero) {
        out.Repeat(' ', wPad);
    }
    out.Text(pbPrefix, (size_t)wPrefixLen);
    if (!cv.bLeft && cv.bZero) {
        out.Repeat('0', wPad);
    }
    out.Text(abBody, (size_t)wHead);
    out.Repeat('0', wTrailing);
    out.Text(&abBody[wHead], (size_t)(wLen - wHead));
    if (cv.bLeft) {
        out.Repeat(' ', wPad);
    }
}

// e, E, f, F, g and G, exact: the digits come from the value's exact
// decimal expansion and are rounded once, to nearest with ties to even.
// Digits beyond the buffer are counted, not worked out.
__attribute__((noinline)) void DecimalFloat(Sink &out, const Conversion &cv, double dValue)
{
    uint64_t wBits;
    memcpy(&wBits, &dValue, sizeof wBits);
    const bool bUpper = cv.cConv == 'E' || cv.cConv == 'F' || cv.cConv == 'G';
    const char *pbSign = (wBits >> 63) ? "-" : cv.bPlus ? "+" : cv.bSpace ? " " : "";
    const size_t wSignLen = strlen(pbSign);

    if (((wBits >> 52) & 0x7FF) == 0x7FF) {
        const bool bNan = (wBits & 0xFFFFFFFFFFFFFull) != 0;
        const char *pbText = bNan ? (bUpper ? "NAN" : "nan") : (bUpper ? "INF" : "inf");
        Field(out, cv, pbSign, 0, pbText, 3, false);
        return;
    }

    const char cStyle = (char)(cv.cConv | 0x20);
    int wPrec = cv.wPrec < 0 ? 6 : cv.wPrec;
    bool bFixed = cStyle == 'f';
    __DecimalDigits dg;
    dg.Start(dValue);
    if (cStyle != 'g') {
        dg.Round(bFixed ? wPrec : wPrec + 1, bFixed);
    } else {
        // g: P significant digits, fixed for exponents from -4 to P - 1;
        // trailing zeros (and a bare point) go unless '#'
        const int wSig = wPrec ? wPrec : 1;
        dg.Round(wSig, false);
        const int wE = dg.Exponent();
        bFixed = wE >= -4 && wE < wSig;
        wPrec = bFixed ? wSig - 1 - wE : wSig - 1;
        if (!cv.bAlt) {
            const int wNeeded = bFixed ? dg.LastNonZero() - wE : dg.LastNonZero();
            if (wNeeded < wPrec) {
                wPrec = wNeeded > 0 ? wNeeded : 0;
            }
        }
    }
    dg.Again(dValue);
    const int wExp = dg.Exponent();
    const bool bPoint = wPrec > 0 || cv.bAlt;

    const int wExpAbs = wExp < 0 ? -wExp : wExp;
    const int wExpLen = bFixed ? 0 : wExpAbs >= 100 ? 5 : 4;   // e, sign, two or three digits
    const int wIntDigits = bFixed && wExp > 0 ? wExp + 1 : 1;
    const size_t wBodyLen = (size_t)wIntDigits + (bPoint ? 1 : 0) + (size_t)wPrec + (size_t)wExpLen;

    int wPad = cv.wWidth - (int)wSignLen - (int)wBodyLen;
    if (wPad < 0) {
        wPad = 0;
    }
    if (!cv.bLeft && !cv.bZero) {
        out.Repeat(' ', wPad);
    }
    out.Text(pbSign, wSignLen);
    if (!cv.bLeft && cv.bZero) {
        out.Repeat('0', wPad);
    }

    const size_t wBodyEnd = out.wCount + wBodyLen;
    if (bFixed) {
        // digit of place 10^p: significant digit wExp - p
        for (int p = wIntDigits - 1; p >= 0 && out.wRoom > 0; p--) {
            out.Put(wExp - p >= 0 ? (char)('0' + dg.Next()) : '0');
        }
        if (bPoint && out.wRoom > 0) {
            out.Put('.');
        }
        for (int p = -1; p >= -wPrec && out.wRoom > 0; p--) {
            out.Put(wExp - p >= 0 ? (char)('0' + dg.Next()) : '0');
        }
    } else {
        out.Put((char)('0' + dg.Next()));
        if (bPoint) {
            out.Put('.');
        }
        for (int i = 0; i < wPrec && out.wRoom > 0; i++) {
            out.Put((char)('0' + dg.Next()));
        }
        if (out.wCount + (size_t)wExpLen == wBodyEnd) {
            out.Put(bUpper ? 'E' : 'e');
            out.Put(wExp < 0 ? '-' : '+');
            if (wExpAbs >= 100) {
                out.Put((char)('0' + wExpAbs / 100));
            }
            out.Put((char)('0' + wExpAbs / 10 % 10));
            out.Put((char)('0' + wExpAbs % 10));
        }
    }
    out.wCount = wBodyEnd;   // what did not fit is only counted
    if (cv.bLeft) {
        out.Repeat(' ', wPad);
    }
}

// %p: the address in hexadecimal after 0x.
__attribute__((noinline)) void Pointer(Sink &out, const Conversion &cv, const void *pvValue)
{
    Conversion hex = cv;
    hex.cConv = 'x';
    hex.cLen = 'z';
    hex.bAlt = true;
    uintptr_t wValue = (uintptr_t)pvValue;
    char abDigits[2 * sizeof wValue];
    size_t wLen = 0;
    do {
        abDigits[sizeof abDigits - 1 - wLen++] = "0123456789abcdef"[wValue & 0xF];
        wValue >>= 4;
    } while (wValue != 0);
    Field(out, hex, "0x", 0, &abDigits[sizeof abDigits - wLen], wLen, false);
}

__attribute__((noinline)) void StoreCount(const Conversion &cv, size_t wCount, va_list &ap)
{
    switch (cv.cLen) {
    case 'H': *va_arg(ap, signed char *) = (signed char)wCount; break;
    case 'h': *va_arg(ap, short *) = (short)wCount; break;
    case 'l': *va_arg(ap, long *) = (long)wCount; break;
    case 'L': *va_arg(ap, long long *) = (long long)wCount; break;
    case 'j': *va_arg(ap, intmax_t *) = (intmax_t)wCount; break;
    case 'z': *va_arg(ap, size_t *) = wCount; break;
    case 't': *va_arg(ap, ptrdiff_t *) = (ptrdiff_t)wCount; break;
    default: *va_arg(ap, int *) = (int)wCount; break;
    }
}

// Reads the conversion after a '%'; returns the character after it.
__attribute__((noinline)) const char *ParseConversion(const char *pcFmt, Conversion &cv, va_list &ap)
{
    for (;; pcFmt++) {
        if (*pcFmt == '-') cv.bLeft = true;
        else if (*pcFmt == '+') cv.bPlus = true;
        else if (*pcFmt == ' ') cv.bSpace = true;
        else if (*pcFmt == '#') cv.bAlt = true;
        else if (*pcFmt == '0') cv.bZero = true;
        else break;
    }
    if (*pcFmt == '*') {
        cv.wWidth = va_arg(ap, int);
        if (cv.wWidth < 0) {
            cv.bLeft = true;
            cv.wWidth = -cv.wWidth;
        }
        pcFmt++;
    } else {
        while (*pcFmt >= '0' && *pcFmt <= '9') {
            cv.wWidth = cv.wWidth * 10 + (*pcFmt++ - '0');
        }
    }
    if (*pcFmt == '.') {
        pcFmt++;
        cv.wPrec = 0;
        if (*pcFmt == '*') {
            cv.wPrec = va_arg(ap, int);
            if (cv.wPrec < 0) {
                cv.wPrec = -1;
            }
            pcFmt++;
        } else {
            while (*pcFmt >= '0' && *pcFmt <= '9') {
                cv.wPrec = cv.wPrec * 10 + (*pcFmt++ - '0');
            }
        }
    }
    if (pcFmt[0] == 'h' && pcFmt[1] == 'h') {
        cv.cLen = 'H';
        pcFmt += 2;
    } else if (pcFmt[0] == 'l' && pcFmt[1] == 'l') {
        cv.cLen = 'L';
        pcFmt += 2;
    } else if (*pcFmt == 'h' || *pcFmt == 'l' || *pcFmt == 'j' || *pcFmt == 'z' || *pcFmt == 't' ||
               *pcFmt == 'L') {
        cv.cLen = *pcFmt++;
    }
    cv.cConv = *pcFmt;
    return *pcFmt ? pcFmt + 1 : pcFmt;
}

}  // namespace

extern "C" int CONSOL_VFormat(char *pbBuf, size_t wSize, const char *pcFmt, va_list apIn)
{
    Sink out{pbBuf, wSize ? wSize - 1 : 0, 0};
    va_list ap;
    va_copy(ap, apIn);

    while (*pcFmt != 0) {
        if (*pcFmt != '%') {
            out.Put(*pcFmt++);
            continue;
        }
        const char *pcStart = pcFmt++;
        Conversion cv;
        pcFmt = ParseConversion(pcFmt, cv, ap);

        switch (cv.cConv) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            Integer(out, cv, ap);
            break;
        case 'c': {
            const char c = (char)va_arg(ap, int);
            Field(out, cv, "", 0, &c, 1, false);
            break;
        }
        case 's': {
            const char *pbText = va_arg(ap, const char *);
            if (pbText == NULL) {
                pbText = "(null)";
            }
            size_t wLen = 0;
            while (pbText[wLen] != 0 && (cv.wPrec < 0 || wLen < (size_t)cv.wPrec)) {
                wLen++;
            }
            Field(out, cv, "", 0, pbText, wLen, false);
            break;
        }
        case 'p':
            Pointer(out, cv, va_arg(ap, void *));
            break;
        case 'n':
            StoreCount(cv, out.wCount, ap);
            break;
        case '%':
            out.Put('%');
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            DecimalFloat(out, cv, va_arg(ap, double));
            break;
        case 'a': case 'A':
            HexFloat(out, cv, va_arg(ap, double));
            break;
        default:  // not a conversion: the text stands as it is
            out.Text(pcStart, (size_t)(pcFmt - pcStart));
            break;
        }
    }
    va_end(ap);
    if (wSize > 0) {
        *out.pbPos = 0;
    }
    return (int)out.wCount;
}
