// The console's decimal floating-point conversions, built for the host and
// compared byte for byte with the host's C library over values chosen to
// reach every rounding path (ties, carries into a new digit, the end of the
// exact digits) and over random bit patterns of every exponent.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "consol.h"

namespace {

std::string ours(const char* format, double value, std::size_t size, int* result) {
    std::vector<char> buf(size + 1, '\x7f');
    *result = [&](const char* f, ...) {
        va_list ap;
        va_start(ap, f);
        const int r = CONSOL_VFormat(buf.data(), size, f, ap);
        va_end(ap);
        return r;
    }(format, value);
    EXPECT_EQ(buf[size], '\x7f') << "wrote beyond the buffer for " << format;
    return size ? std::string(buf.data()) : std::string();
}

// The host's text, with one fault of the GNU C library mended: with '#',
// a %g whose rounding carries into the exponent style (999.5 at "%#.3g")
// loses the zeros that '#' keeps, "1.e+03" for "1.00e+03".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string host(const char* format, double value, std::size_t size, int* result) {
    std::vector<char> buf(4096);
    *result = std::snprintf(buf.data(), buf.size(), format, value);
    std::string text(buf.data());
    const std::string f = format;
    auto dot_e = text.find(".e");
    if (dot_e == std::string::npos) dot_e = text.find(".E");
    if (f.find('#') != std::string::npos && (f.back() == 'g' || f.back() == 'G') && dot_e != std::string::npos) {
        const auto point = f.find('.');
        const int prec = point == std::string::npos ? 6 : std::atoi(f.c_str() + point + 1);
        if (prec > 1) {
            text.insert(dot_e + 1, std::string(static_cast<std::size_t>(prec - 1), '0'));
            *result += prec - 1;
        }
    }
    return size ? text.substr(0, size - 1) : std::string();
}
#pragma GCC diagnostic pop

const char* const kFormats[] = {
    "%e", "%.0e", "%.1e", "%.3e", "%.16e", "%.17e", "%#.0e", "%E", "%f", "%.0f", "%.1f", "%.2f", "%.20f",
    "%#.0f", "%F", "%g", "%.0g", "%.1g", "%.2g", "%.15g", "%.17g", "%#g", "%#.3g", "%G", "%+12.4e", "%- 14.3f",
    "%012.3f", "%+015.4g", "%-20g", "% .5e", "%.30g",
};

void compare_all(double v) {
    for (const char* f : kFormats) {
        int r_ours = 0, r_host = 0;
        const std::string a = ours(f, v, 2048, &r_ours), b = host(f, v, 2048, &r_host);
        ASSERT_EQ(a, b) << "format " << f << " value " << std::hexfloat << v;
        ASSERT_EQ(r_ours, r_host) << "format " << f << " value " << std::hexfloat << v;
    }
}

TEST(FloatFormat, ChosenValuesMatchTheHost) {
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.375, 9.5, 99.5, 999.5, 0.05, 0.25, 0.35,
                                  2.675, 1e-5, 1e-4, 0.0001234, 99999.95, 999999.5, 9.9999995, 1e15, 1e16, 1e17,
                                  1e22, 1e23, 123456789.0, 4503599627370496.5, 9007199254740993.0, 0.1, 0.2, 0.3,
                                  1.0 / 3, 2.0 / 3, M_PI, M_E, 1e-300, 1e300, DBL_MAX, DBL_MIN, DBL_TRUE_MIN,
                                  DBL_MIN / 3, DBL_EPSILON, 5e-324 * 3, 0x1p-1022 - 0x1p-1074, 0x1.fffffffffffffp-1};
    // powers of ten and their neighbours, where the first digit changes
    for (int e = -323; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
    }
    // halves at every scale: exact ties for %.Nf and %.Ne
    for (int e = -12; e <= 12; ++e) {
        for (double m : {0.5, 1.5, 2.5, 9.5, 0.05, 0.95, 9.995, 12.345}) values.push_back(m * std::pow(10.0, e));
    }
    for (double v : values) {
        compare_all(v);
        compare_all(-v);
        if (HasFatalFailure()) return;
    }
}

TEST(FloatFormat, RandomBitPatternsMatchTheHost) {
    std::mt19937_64 rng(14);
    for (int i = 0; i < 4000; ++i) {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        compare_all(v);
        if (HasFatalFailure()) return;
    }
}

// The widest texts a double gives, whole and cut to small buffers, with the
// length of the whole text as the result.
TEST(FloatFormat, LongTextsAreExactAndCut) {
    struct Case {
        const char* format;
        double value;
    };
    const Case cases[] = {{"%f", DBL_MAX}, {"%f", -DBL_MAX}, {"%.1074f", DBL_TRUE_MIN}, {"%.1100e", DBL_TRUE_MIN},
                          {"%.767g", DBL_MIN}, {"%.1080f", 0x1p-1022 - 0x1p-1074}, {"%400.3f", 1.5},
                          {"%-400.3e", 1.5}, {"%#.800g", 1.0 / 3}};
    for (const Case& c : cases) {
        for (std::size_t size : {4096u, 255u, 16u, 1u, 0u}) {
            int r_ours = 0, r_host = 0;
            const std::string a = ours(c.format, c.value, size, &r_ours), b = host(c.format, c.value, size, &r_host);
            EXPECT_EQ(a, b) << c.format << " into " << size;
            EXPECT_EQ(r_ours, r_host) << c.format << " into " << size;
        }
    }
}

TEST(FloatFormat, InfinitiesAndNans) {
    for (const char* f : {"%f", "%F", "%e", "%E", "%g", "%G", "%+f", "% e", "[%8f]", "[%-8g]", "[%08f]", "%.3f"}) {
        for (double v : {HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan("")}) {
            int r_ours = 0, r_host = 0;
            EXPECT_EQ(ours(f, v, 64, &r_ours), host(f, v, 64, &r_host)) << f << " " << v;
            EXPECT_EQ(r_ours, r_host);
        }
    }
}

}  // namespace
