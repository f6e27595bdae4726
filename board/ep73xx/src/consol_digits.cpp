// Exact decimal digits of a double from a fraction of two big integers.
// Big integers are little-endian arrays of 32-bit words with their length.
#include <string.h>

#include "consol_digits.h"

namespace {

const uint32_t kPow5_13 = 1220703125u;   // the largest power of 5 in a word

// a = a * wFactor + wAdd; returns the new length.
int MulAdd(uint32_t *a, int wLen, uint32_t wFactor, uint32_t wAdd)
{
    uint64_t wCarry = wAdd;
    for (int i = 0; i < wLen; i++) {
        const uint64_t t = (uint64_t)a[i] * wFactor + wCarry;
        a[i] = (uint32_t)t;
        wCarry = t >> 32;
    }
    if (wCarry != 0) {
        a[wLen++] = (uint32_t)wCarry;
    }
    return wLen;
}

int MulPow5(uint32_t *a, int wLen, int wPow)
{
    static const uint32_t awPow5[13] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625,
                                        48828125, 244140625};
    for (; wPow >= 13; wPow -= 13) {
        wLen = MulAdd(a, wLen, kPow5_13, 0);
    }
    return MulAdd(a, wLen, awPow5[wPow], 0);
}

int ShiftLeft(uint32_t *a, int wLen, int wBits)
{
    if (wLen == 0 || wBits == 0) {
        return wLen;
    }
    const int wWords = wBits / 32, wRest = wBits % 32;
    int wNew = wLen + wWords;
    if (wRest != 0) {
        a[wNew] = 0;
        for (int i = wLen - 1; i >= 0; i--) {
            a[i + wWords + 1] |= a[i] >> (32 - wRest);
            a[i + wWords] = a[i] << wRest;
        }
        if (a[wNew] != 0) {
            wNew++;
        }
    } else {
        for (int i = wLen - 1; i >= 0; i--) {
            a[i + wWords] = a[i];
        }
    }
    for (int i = 0; i < wWords; i++) {
        a[i] = 0;
    }
    return wNew;
}

int Compare(const uint32_t *a, int wALen, const uint32_t *b, int wBLen)
{
    if (wALen != wBLen) {
        return wALen < wBLen ? -1 : 1;
    }
    for (int i = wALen - 1; i >= 0; i--) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// a = a - b for a >= b; returns the new length.
int Sub(uint32_t *a, int wALen, const uint32_t *b, int wBLen)
{
    uint32_t wBorrow = 0;
    for (int i = 0; i < wALen; i++) {
        const uint64_t t = (uint64_t)a[i] - (i < wBLen ? b[i] : 0) - wBorrow;
        a[i] = (uint32_t)t;
        wBorrow = (uint32_t)(t >> 63);
    }
    while (wALen > 0 && a[wALen - 1] == 0) {
        wALen--;
    }
    return wALen;
}

int BitLength(const uint32_t *a, int wLen)
{
    return wLen == 0 ? 0 : 32 * (wLen - 1) + (32 - __builtin_clz(a[wLen - 1]));
}

}  // namespace

// value / 10^wPow10 = N / D, with the powers of two of both sides cancelled.
void __DecimalDigits::Setup(int wPow10)
{
    awN[0] = (uint32_t)wMant;
    awN[1] = (uint32_t)(wMant >> 32);
    wNLen = awN[1] ? 2 : 1;
    if (wPow10 < 0) {
        wNLen = MulPow5(awN, wNLen, -wPow10);
    }
    const int wTwos = wExp2 - wPow10;
    if (wTwos > 0) {
        wNLen = ShiftLeft(awN, wNLen, wTwos);
    }
    if (wPow10 > 0) {
        awD[0] = 1;
        wDLen = MulPow5(awD, 1, wPow10);
        if (wTwos < 0) {
            wDLen = ShiftLeft(awD, wDLen, -wTwos);
        }
    } else {
        wDLen = 0;
        wDShift = wTwos < 0 ? -wTwos : 0;
    }
}

void __DecimalDigits::Start(double dValue)
{
    uint64_t wBits;
    memcpy(&wBits, &dValue, sizeof wBits);
    const int wExpField = (int)((wBits >> 52) & 0x7FF);
    wMant = wBits & 0xFFFFFFFFFFFFFull;
    wExp = 0;
    if (wExpField == 0 && wMant == 0) {
        wNLen = 0;
        return;
    }
    if (wExpField != 0) {
        wMant |= 1ull << 52;
        wExp2 = wExpField - 1075;
    } else {
        wExp2 = -1074;
    }
    // 2^e2 <= value < 2^(e2+1); 78913 / 2^18 is log10(2) to within the
    // exponents of a double, so this is floor(log10(2^e2)) or one below.
    const int wE2 = wExp2 + 63 - __builtin_clzll(wMant);
    wExp = wE2 >= 0 ? (wE2 * 78913) >> 18 : -((-wE2 * 78913 + (1 << 18) - 1) >> 18);
    for (;;) {
        Setup(wExp + 1);
        const bool bBelowOne = wDLen ? Compare(awN, wNLen, awD, wDLen) < 0 : BitLength(awN, wNLen) <= wDShift;
        if (bBelowOne) {
            break;
        }
        wExp++;
    }
}

int __DecimalDigits::Next()
{
    if (wNLen == 0) {
        return 0;
    }
    wNLen = MulAdd(awN, wNLen, 10, 0);
    int wDigit = 0;
    if (wDLen == 0) {
        // the bits at and above 2^wDShift are the digit
        const int wWord = wDShift / 32, wBit = wDShift % 32;
        if (wWord < wNLen) {
            uint64_t wTop = awN[wWord];
            if (wWord + 1 < wNLen) {
                wTop |= (uint64_t)awN[wWord + 1] << 32;
            }
            wDigit = (int)(wTop >> wBit);
            awN[wWord] &= wBit ? (1u << wBit) - 1 : 0;
            wNLen = wWord + 1;
            while (wNLen > 0 && awN[wNLen - 1] == 0) {
                wNLen--;
            }
        }
    } else {
        while (Compare(awN, wNLen, awD, wDLen) >= 0) {
            wNLen = Sub(awN, wNLen, awD, wDLen);
            wDigit++;
        }
    }
    return wDigit;
}

int __DecimalDigits::RestAgainstHalf()
{
    if (wNLen == 0) {
        return -1;
    }
    if (wDLen == 0) {
        // N < 2^wDShift against 2^(wDShift - 1): below it when its bit is
        // clear, exactly half when it is the only bit set
        const int wHalf = wDShift - 1;
        if (BitLength(awN, wNLen) <= wHalf) {
            return -1;
        }
        if (awN[wNLen - 1] != 1u << (wHalf % 32)) {
            return 1;
        }
        for (int i = 0; i < wNLen - 1; i++) {
            if (awN[i] != 0) {
                return 1;
            }
        }
        return 0;
    }
    // 2N against D, N doubled in place and halved again
    const int wLen = ShiftLeft(awN, wNLen, 1);
    const int wResult = Compare(awN, wLen, awD, wDLen);
    for (int i = 0; i < wLen; i++) {
        awN[i] = (awN[i] >> 1) | (i + 1 < wLen ? awN[i + 1] << 31 : 0);
    }
    return wResult;
}
