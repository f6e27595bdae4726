// Exact decimal digits of a double. Big numbers are little-endian arrays
// of words with their length: base 2^32 for N, base 10^9 for the limbs.
#include <string.h>

#include "consol_digits.h"

namespace {

const uint32_t kPow5_13 = 1220703125u;   // the largest power of 5 in a word
const uint32_t kLimb = 1000000000u;      // base of the integer part
const uint32_t awPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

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

// Limbs times wFactor (at most 4) plus wAdd (at most 1): every product
// fits a word, and the division by the constant base is a multiplication.
int LimbsMulAdd(uint32_t *a, int wLen, uint32_t wFactor, uint32_t wAdd)
{
    uint32_t wCarry = wAdd;
    for (int i = 0; i < wLen; i++) {
        const uint32_t t = a[i] * wFactor + wCarry;
        a[i] = t % kLimb;
        wCarry = t / kLimb;
    }
    if (wCarry != 0) {
        a[wLen++] = wCarry;
    }
    return wLen;
}

int BitLength(const uint32_t *a, int wLen)
{
    return wLen == 0 ? 0 : 32 * (wLen - 1) + (32 - __builtin_clz(a[wLen - 1]));
}

}  // namespace

void __DecimalDigits::Start(double dValue)
{
    uint64_t wBits;
    memcpy(&wBits, &dValue, sizeof wBits);
    const int wExpField = (int)((wBits >> 52) & 0x7FF);
    uint64_t wMant = wBits & 0xFFFFFFFFFFFFFull;
    const int wExp2 = wExpField ? wExpField - 1075 : -1074;
    if (wExpField != 0) {
        wMant |= 1ull << 52;
    }
    bRounded = false;
    bInteger = true;
    wLen = 0;
    wLimb = -1;
    wFrac = 0;
    wShift = 0;
    wExp = 0;
    if (wMant == 0) {
        return;
    }
    // 2^e2 <= value < 2^(e2+1)
    const int wE2 = wExp2 + 63 - __builtin_clzll(wMant);
    if (wE2 >= 0) {
        // the integer part in limbs, bit after bit from the top, then
        // times 2^exp2 two bits at a time (every step stays in a word);
        // the fraction is what the mantissa has below the point
        uint64_t wInt = wMant;
        if (wExp2 < 0) {
            wShift = -wExp2;
            wInt = wMant >> wShift;
            wFrac = wMant & ((1ull << wShift) - 1);
        }
        for (int wBit = 63 - __builtin_clzll(wInt); wBit >= 0; wBit--) {
            wLen = LimbsMulAdd(aw, wLen, 2, (uint32_t)(wInt >> wBit) & 1);
        }
        for (int wTwos = wExp2; wTwos > 0; wTwos -= 2) {
            wLen = LimbsMulAdd(aw, wLen, wTwos >= 2 ? 4 : 2, 0);
        }
        int n = 1;
        while (n < 9 && aw[wLen - 1] >= awPow10[n]) {
            n++;
        }
        wLimb = wLen - 1;
        wDigitsLeft = n;
        wExp = 9 * (wLen - 1) + n - 1;
        return;
    }

    // Below 1: value * 10^-(E+1) = N / 2^S lies in [0.1, 1), with
    // N = mant * 5^-(E+1) and S = E + 1 - exp2. 78913 / 2^18 is log10(2)
    // closely enough that E starts at the true exponent or one below.
    bInteger = false;
    wExp = -((-wE2 * 78913 + (1 << 18) - 1) >> 18);
    for (;; wExp++) {
        aw[0] = (uint32_t)wMant;
        aw[1] = (uint32_t)(wMant >> 32);
        wLen = aw[1] ? 2 : 1;
        wLen = MulPow5(aw, wLen, -(wExp + 1));
        wShift = wExp + 1 - wExp2;
        if (BitLength(aw, wLen) <= wShift) {
            break;
        }
    }
}

bool __DecimalDigits::Exhausted() const
{
    return bInteger ? wLimb < 0 && wFrac == 0 : wLen == 0;
}

int __DecimalDigits::RawNext()
{
    if (bInteger) {
        if (wLimb >= 0) {
            const int wDigit = (int)(aw[wLimb] / awPow10[wDigitsLeft - 1] % 10);
            if (--wDigitsLeft == 0) {
                wLimb--;
                wDigitsLeft = 9;
            }
            return wDigit;
        }
        if (wFrac == 0) {
            return 0;
        }
        wFrac *= 10;
        const int wDigit = (int)(wFrac >> wShift);
        wFrac &= (1ull << wShift) - 1;
        return wDigit;
    }
    if (wLen == 0) {
        return 0;
    }
    // ten times N; the bits at and above 2^S are the digit
    wLen = MulAdd(aw, wLen, 10, 0);
    const int wWord = wShift / 32, wBit = wShift % 32;
    if (wWord >= wLen) {
        return 0;
    }
    uint64_t wTop = aw[wWord];
    if (wWord + 1 < wLen) {
        wTop |= (uint64_t)aw[wWord + 1] << 32;
    }
    aw[wWord] &= wBit ? (1u << wBit) - 1 : 0;
    wLen = wWord + 1;
    while (wLen > 0 && aw[wLen - 1] == 0) {
        wLen--;
    }
    return (int)(wTop >> wBit);
}

int __DecimalDigits::RestAgainstHalf() const
{
    if (bInteger && wLimb >= 0) {
        // the rest of this limb against 5 followed by zeros, then anything below
        const uint32_t wRest = aw[wLimb] % awPow10[wDigitsLeft];
        const uint32_t wHalf = 5 * awPow10[wDigitsLeft - 1];
        if (wRest != wHalf) {
            return wRest < wHalf ? -1 : 1;
        }
        for (int i = 0; i < wLimb; i++) {
            if (aw[i] != 0) {
                return 1;
            }
        }
        return wFrac != 0 ? 1 : 0;
    }
    if (bInteger) {
        if (wFrac == 0) {
            return -1;
        }
        const uint64_t wHalf = 1ull << (wShift - 1);
        return wFrac < wHalf ? -1 : wFrac > wHalf ? 1 : 0;
    }
    // N < 2^S against 2^(S-1): below it when its bit is clear, exactly
    // half when it is the only bit set
    const int wHalf = wShift - 1;
    if (BitLength(aw, wLen) <= wHalf) {
        return -1;
    }
    if (aw[wLen - 1] != 1u << (wHalf % 32)) {
        return 1;
    }
    for (int i = 0; i < wLen - 1; i++) {
        if (aw[i] != 0) {
            return 1;
        }
    }
    return 0;
}

void __DecimalDigits::Round(int wDigits, bool bFixed)
{
    const int wKept = bFixed ? wDigits + wExp + 1 : wDigits;
    int wLast = 0, wNon9 = -1, wNonZero = -1, i = 0;
    for (; i < wKept && !Exhausted(); i++) {
        wLast = RawNext();
        if (wLast != 9) wNon9 = i;
        if (wLast != 0) wNonZero = i;
    }
    bool bRoundUp = false;
    if (i < wKept) {
        wNon9 = wKept - 1;   // the exact digits ended among the kept ones
    } else if (wKept >= 0) {  // (fewer: below a tenth of the last place, so down)
        const int wRest = RestAgainstHalf();
        bRoundUp = wRest > 0 || (wRest == 0 && (wLast & 1));
    }
    wKeep = wKept;
    bUp = bRoundUp;
    bCarryOut = bRoundUp && wNon9 < 0;
    wLastNon9 = wNon9;
    wLastNonZero = !bRoundUp ? wNonZero : bCarryOut ? 0 : wNon9;
    if (bCarryOut) {
        wExp++;
    }
}

int __DecimalDigits::Next()
{
    if (!bRounded) {
        return RawNext();
    }
    const int k = wIndex++;
    if (bCarryOut) {
        return k == 0 ? 1 : 0;
    }
    if (k >= wKeep) {
        return 0;
    }
    const int wDigit = RawNext();
    if (!bUp || k < wLastNon9) {
        return wDigit;
    }
    return k == wLastNon9 ? wDigit + 1 : 0;
}
