// The exact decimal digits of a double, one at a time from the most
// significant, with no allocation and a fixed amount of memory: the value
// is kept as a fraction N / D of two big integers, with N / D between 0.1
// and 1, and each digit is the integer part of ten times the fraction.
// A finite double has a finite decimal expansion (at most 767 significant
// digits), so the digits end in zeros, and the remainder after any digit
// tells exactly how to round there.
#ifndef CONSOL_DIGITS_H
#define CONSOL_DIGITS_H

#include <stdint.h>

class __DecimalDigits {
public:
    // Sets up the digits of dValue (its sign is ignored); 0 has the
    // exponent 0 and only zeros.
    void Start(double dValue);
    // The decimal exponent of the first digit: 10^E <= |value| < 10^(E+1).
    int Exponent() const { return wExp; }
    // The next significant digit; 0 once the exact digits are out.
    int Next();
    // True when every digit still to come is 0.
    bool Exhausted() const { return wNLen == 0; }
    // What is left after the digits taken so far, against half a unit of
    // the last of them: -1 less, 0 exactly half, 1 more.
    int RestAgainstHalf();

private:
    // 26 words hold the largest numerator (771 bits, for the smallest
    // normal number) and the largest denominator (5^309, 718 bits).
    static const int kWords = 26;

    void Setup(int wPow10);

    uint64_t wMant = 0;   // the value is wMant * 2^wExp2
    int wExp2 = 0;
    int wExp = 0;
    uint32_t awN[kWords];
    uint32_t awD[kWords];
    int wNLen = 0;        // words of N in use, its top word non-zero
    int wDLen = 0;        // words of D (0 when D is the power of two below)
    int wDShift = 0;      // D = 2^wDShift when wDLen is 0
};

#endif  // CONSOL_DIGITS_H
