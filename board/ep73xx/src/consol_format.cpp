// Formatting of the console's printers with the vsnprintf conventions of
// C: every conversion (d i o u x X c s p n % e E f F g G a A), every flag,
// field width and precision (also as *), and every length modifier (hh h l
// ll j z t L). Integers, characters, strings and hexadecimal floating point
// are formatted here; the decimal floating-point conversions are handed to
// the C library one at a time. The text is cut to the buffer, always
// terminated; the result is the length the whole text would have had.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "consol.h"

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

// One conversion specification.
struct Spec {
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
void Field(Sink &out, const Spec &spec, const char *pbPrefix, int wZeros, const char *pbBody, size_t wBodyLen,
           bool bZeroPad)
{
    const int wPrefixLen = (int)strlen(pbPrefix);
    int wPad = spec.wWidth - wPrefixLen - wZeros - (int)wBodyLen;
    if (wPad < 0) {
        wPad = 0;
    }
    if (!spec.bLeft && !bZeroPad) {
        out.Repeat(' ', wPad);
    }
    out.Text(pbPrefix, (size_t)wPrefixLen);
    if (!spec.bLeft && bZeroPad) {
        out.Repeat('0', wPad);
    }
    out.Repeat('0', wZeros);
    out.Text(pbBody, wBodyLen);
    if (spec.bLeft) {
        out.Repeat(' ', wPad);
    }
}

uintmax_t TakeUnsigned(const Spec &spec, va_list &ap)
{
    switch (spec.cLen) {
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

intmax_t TakeSigned(const Spec &spec, va_list &ap)
{
    switch (spec.cLen) {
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

void Integer(Sink &out, const Spec &spec, va_list &ap)
{
    char abDigits[24];  // 22 octal digits hold 64 bits
    const char *pbPrefix = "";
    uintmax_t wValue;
    unsigned wBase = 10;

    if (spec.cConv == 'd' || spec.cConv == 'i') {
        const intmax_t wSigned = TakeSigned(spec, ap);
        wValue = wSigned < 0 ? 0 - (uintmax_t)wSigned : (uintmax_t)wSigned;
        pbPrefix = wSigned < 0 ? "-" : spec.bPlus ? "+" : spec.bSpace ? " " : "";
    } else {
        wValue = TakeUnsigned(spec, ap);
        wBase = spec.cConv == 'o' ? 8 : spec.cConv == 'u' ? 10 : 16;
    }
    const char *pbDigitSet = spec.cConv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    int wLen = 0;
    for (uintmax_t v = wValue; v != 0; v /= wBase) {
        abDigits[sizeof abDigits - 1 - wLen++] = pbDigitSet[v % wBase];
    }
    if (wValue == 0 && spec.wPrec != 0) {
        abDigits[sizeof abDigits - 1 - wLen++] = '0';
    }
    int wZeros = spec.wPrec > wLen ? spec.wPrec - wLen : 0;
    if (spec.bAlt && spec.cConv == 'o' && wZeros == 0 && (wLen == 0 || abDigits[sizeof abDigits - wLen] != '0')) {
        wZeros = 1;
    }
    if (spec.bAlt && wValue != 0 && (spec.cConv == 'x' || spec.cConv == 'X')) {
        pbPrefix = spec.cConv == 'x' ? "0x" : "0X";
    }
    Field(out, spec, pbPrefix, wZeros, &abDigits[sizeof abDigits - wLen], (size_t)wLen,
          spec.bZero && spec.wPrec < 0);
}

// Hexadecimal floating point: 0x1.8p+0 for 1.5; exact unless a precision
// rounds it (to nearest, ties to even); subnormals as 0x0.xxxp-1022.
__attribute__((noinline)) void HexFloat(Sink &out, const Spec &spec, double dValue)
{
    const bool bUpper = spec.cConv == 'A';
    uint64_t wBits;
    memcpy(&wBits, &dValue, sizeof wBits);
    const bool bNegative = (wBits >> 63) != 0;
    const int wExpField = (int)((wBits >> 52) & 0x7FF);
    uint64_t wFrac = wBits & 0xFFFFFFFFFFFFFull;
    const char *pbSign = bNegative ? "-" : spec.bPlus ? "+" : spec.bSpace ? " " : "";

    if (wExpField == 0x7FF) {
        const char *pbText = wFrac ? (bUpper ? "NAN" : "nan") : (bUpper ? "INF" : "inf");
        Field(out, spec, pbSign, 0, pbText, 3, false);
        return;
    }

    unsigned wLead = wExpField ? 1 : 0;
    int wExp = wExpField ? wExpField - 1023 : (wFrac ? -1022 : 0);
    int wDigits = 13;  // hexadecimal digits of the fraction
    if (spec.wPrec >= 0 && spec.wPrec < 13) {
        const int wDrop = 4 * (13 - spec.wPrec);
        const uint64_t wHalf = 1ull << (wDrop - 1);
        const uint64_t wRest = wFrac & ((1ull << wDrop) - 1);
        wFrac >>= wDrop;
        const uint64_t wLast = spec.wPrec ? wFrac : wLead;  // the digit a tie rounds to even
        if (wRest > wHalf || (wRest == wHalf && (wLast & 1))) {
            wFrac++;
            if (wFrac >> (4 * spec.wPrec)) {  // carried into the leading digit
                wFrac &= (1ull << (4 * spec.wPrec)) - 1;
                wLead++;
            }
        }
        wDigits = spec.wPrec;
    } else if (spec.wPrec < 0) {
        while (wDigits > 0 && (wFrac & 0xF) == 0) {
            wFrac >>= 4;
            wDigits--;
        }
    }

    char abBody[48];
    const char *pbDigitSet = bUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    int wLen = 0;
    abBody[wLen++] = pbDigitSet[wLead];
    if (wDigits > 0 || spec.bAlt) {
        abBody[wLen++] = '.';
    }
    for (int i = wDigits - 1; i >= 0; i--) {
        abBody[wLen++] = pbDigitSet[(wFrac >> (4 * i)) & 0xF];
    }
    const int wHead = wLen;  // digits end here; the exact ones, that is
    const int wTrailing = spec.wPrec > 13 ? spec.wPrec - 13 : 0;
    wLen += snprintf(&abBody[wLen], sizeof abBody - (size_t)wLen, "%c%+d", bUpper ? 'P' : 'p', wExp);

    // sign and 0x, blanks or zeros to the width, the digits, the zeros of a
    // precision beyond the exact digits, the exponent
    const char *pbPrefix = bNegative ? (bUpper ? "-0X" : "-0x")
                           : spec.bPlus ? (bUpper ? "+0X" : "+0x")
                           : spec.bSpace ? (bUpper ? " 0X" : " 0x")
                           : (bUpper ? "0X" : "0x");
    const int wPrefixLen = (int)strlen(pbPrefix);
    int wPad = spec.wWidth - wPrefixLen - wLen - wTrailing;
    if (wPad < 0) {
        wPad = 0;
    }
    if (!spec.bLeft && !spec.bZero) {
        out.Repeat(' ', wPad);
    }
    out.Text(pbPrefix, (size_t)wPrefixLen);
    if (!spec.bLeft && spec.bZero) {
        out.Repeat('0', wPad);
    }
    out.Text(abBody, (size_t)wHead);
    out.Repeat('0', wTrailing);
    out.Text(&abBody[wHead], (size_t)(wLen - wHead));
    if (spec.bLeft) {
        out.Repeat(' ', wPad);
    }
}

// e, E, f, F, g and G through the C library, formatted straight into the
// rest of the buffer.
__attribute__((noinline)) void DecimalFloat(Sink &out, const Spec &spec, double dValue)
{
    char abSpec[32];
    int n = snprintf(abSpec, sizeof abSpec, "%%%s%s%s%s%s", spec.bLeft ? "-" : "", spec.bPlus ? "+" : "",
                     spec.bSpace ? " " : "", spec.bAlt ? "#" : "", spec.bZero ? "0" : "");
    if (spec.wWidth > 0) {
        n += snprintf(&abSpec[n], sizeof abSpec - (size_t)n, "%d", spec.wWidth);
    }
    if (spec.wPrec >= 0) {
        n += snprintf(&abSpec[n], sizeof abSpec - (size_t)n, ".%d", spec.wPrec);
    }
    snprintf(&abSpec[n], sizeof abSpec - (size_t)n, "%c", spec.cConv);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int wLen = snprintf(out.pbPos, out.wRoom + 1, abSpec, dValue);
#pragma GCC diagnostic pop
    if (wLen < 0) {
        return;
    }
    const size_t wKept = (size_t)wLen < out.wRoom ? (size_t)wLen : out.wRoom;
    out.pbPos += wKept;
    out.wRoom -= wKept;
    out.wCount += (size_t)wLen;
}

void StoreCount(const Spec &spec, size_t wCount, va_list &ap)
{
    switch (spec.cLen) {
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

// Reads the specification after a '%'; returns the character after it.
const char *ParseSpec(const char *pcFmt, Spec &spec, va_list &ap)
{
    for (;; pcFmt++) {
        if (*pcFmt == '-') spec.bLeft = true;
        else if (*pcFmt == '+') spec.bPlus = true;
        else if (*pcFmt == ' ') spec.bSpace = true;
        else if (*pcFmt == '#') spec.bAlt = true;
        else if (*pcFmt == '0') spec.bZero = true;
        else break;
    }
    if (*pcFmt == '*') {
        spec.wWidth = va_arg(ap, int);
        if (spec.wWidth < 0) {
            spec.bLeft = true;
            spec.wWidth = -spec.wWidth;
        }
        pcFmt++;
    } else {
        while (*pcFmt >= '0' && *pcFmt <= '9') {
            spec.wWidth = spec.wWidth * 10 + (*pcFmt++ - '0');
        }
    }
    if (*pcFmt == '.') {
        pcFmt++;
        spec.wPrec = 0;
        if (*pcFmt == '*') {
            spec.wPrec = va_arg(ap, int);
            if (spec.wPrec < 0) {
                spec.wPrec = -1;
            }
            pcFmt++;
        } else {
            while (*pcFmt >= '0' && *pcFmt <= '9') {
                spec.wPrec = spec.wPrec * 10 + (*pcFmt++ - '0');
            }
        }
    }
    if (pcFmt[0] == 'h' && pcFmt[1] == 'h') {
        spec.cLen = 'H';
        pcFmt += 2;
    } else if (pcFmt[0] == 'l' && pcFmt[1] == 'l') {
        spec.cLen = 'L';
        pcFmt += 2;
    } else if (*pcFmt == 'h' || *pcFmt == 'l' || *pcFmt == 'j' || *pcFmt == 'z' || *pcFmt == 't' ||
               *pcFmt == 'L') {
        spec.cLen = *pcFmt++;
    }
    spec.cConv = *pcFmt;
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
        Spec spec;
        pcFmt = ParseSpec(pcFmt, spec, ap);

        switch (spec.cConv) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            Integer(out, spec, ap);
            break;
        case 'c': {
            const char c = (char)va_arg(ap, int);
            Field(out, spec, "", 0, &c, 1, false);
            break;
        }
        case 's': {
            const char *pbText = va_arg(ap, const char *);
            if (pbText == NULL) {
                pbText = "(null)";
            }
            size_t wLen = 0;
            while (pbText[wLen] != 0 && (spec.wPrec < 0 || wLen < (size_t)spec.wPrec)) {
                wLen++;
            }
            Field(out, spec, "", 0, pbText, wLen, false);
            break;
        }
        case 'p': {
            Spec hex = spec;
            hex.cConv = 'x';
            hex.cLen = 'z';
            hex.bAlt = true;
            const void *pvValue = va_arg(ap, void *);
            char abDigits[16];
            const int wLen = snprintf(abDigits, sizeof abDigits, "%lx", (unsigned long)(uintptr_t)pvValue);
            Field(out, hex, "0x", 0, abDigits, (size_t)wLen, false);
            break;
        }
        case 'n':
            StoreCount(spec, out.wCount, ap);
            break;
        case '%':
            out.Put('%');
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            DecimalFloat(out, spec, va_arg(ap, double));
            break;
        case 'a': case 'A':
            HexFloat(out, spec, va_arg(ap, double));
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
