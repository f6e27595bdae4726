// The exact decimal digits of a double, one at a time from the most
// significant, rounded once to a chosen number of digits, with no
// allocation and in a small fixed amount of memory. A finite double has a
// finite decimal expansion (at most 767 significant digits), so the digits
// end in zeros, and what is left after any digit tells exactly how to
// round there (to nearest, ties to even).
//
// A value of 1 or more is kept as its integer part in base 10^9 (at most
// 35 limbs, read from the top) and the fraction below it (at most 52 bits).
// A value below 1 is kept, times 10^-E, as a big binary fraction N / 2^S,
// whose next digit is the integer part of ten times it.
#ifndef CONSOL_DIGITS_H
#define CONSOL_DIGITS_H

#include <stdint.h>

class __DecimalDigits {
public:
    // Sets up the digits of |dValue|; 0 has the exponent 0 and only zeros.
    void Start(double dValue);
    // Right after Start: reads the digits to round them to wDigits
    // significant digits, or (bFixed) to wDigits digits after the decimal
    // point. The exponent may grow by one (9.96 to 2 digits is 10).
    void Round(int wDigits, bool bFixed);
    // Starts the digits of the same value again, now as Round left them.
    void Again(double dValue)
    {
        const int wRoundedExp = wExp;
        Start(dValue);
        wExp = (int16_t)wRoundedExp;
        bRounded = true;
        wIndex = 0;
    }
    // The decimal exponent of the first digit: 10^E <= value < 10^(E+1).
    int Exponent() const { return wExp; }
    // Index of the last non-zero digit after Round (-1 for none).
    int LastNonZero() const { return wLastNonZero; }
    // The next significant digit; 0 once the exact (or kept) digits are out.
    int Next();

private:
    int RawNext();
    bool Exhausted() const;
    int RestAgainstHalf() const;

    static const int kWords = 35;

    uint32_t aw[kWords];
    uint64_t wFrac;       // fraction below the integer part, over 2^wShift
    int16_t wLen;         // words in use (limbs, or words of N)
    int16_t wLimb;        // limb being read, -1 once the integer part is out
    int16_t wDigitsLeft;  // digits of that limb still to read
    int16_t wShift;       // S of N / 2^S, or of the fraction
    int16_t wExp;
    bool bInteger;        // aw holds base-10^9 limbs, else N

    // after Round
    bool bRounded;
    bool bUp;             // the kept digits go up by one in the last place
    bool bCarryOut;       // ... through all of them: they are 1 and zeros
    int wIndex;           // digits handed out so far
    int wKeep;
    int wLastNon9;        // index of the last kept digit below 9 (-1 none)
    int wLastNonZero;
};

#endif  // CONSOL_DIGITS_H
