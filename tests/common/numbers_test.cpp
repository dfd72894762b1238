// The text-to-number rules, side by side where they differ.
#include <gtest/gtest.h>

#include <cstring>

#include "common/numbers.h"

namespace {

using namespace tvk::numbers;

// Passes the exact text length, because every reader under test is bounded by a width rather than
// by a terminating NUL.
size_t Width(const char* text) { return std::strlen(text); }

// The cases show how text is read. Leading whitespace and one sign are accepted, and reading stops
// at the first non-digit. Values outside int32 clamp to the nearest limit, so "FFFFFFFF" in base
// 16 gives 2147483647. "0x" counts as a prefix only in base 16 and only when a hex digit follows
// it: "0xg" reads as 0, and "0x10" in base 10 stops at the x.
TEST(Numbers, Strtol32SaturatesAndTakesHexPrefixOnlyBeforeADigit) {
    const struct {
        const char* text;
        int base;
        int32_t value;
    } cases[] = {
        {"0", 10, 0},
        {"12", 10, 12},
        {"-3-unit", 10, -3},
        {"+7x", 10, 7},
        {"x5", 10, 0},
        {"", 10, 0},
        {"  42", 10, 42},
        {"\t\n-8", 10, -8},
        {"2147483647", 10, 2147483647},
        {"99999999999", 10, 2147483647},
        {"-2147483648", 10, -2147483647 - 1},
        {"-99999999999", 10, -2147483647 - 1},
        {"0x1F", 16, 31},
        {"1f", 16, 31},
        {"0xg", 16, 0},
        {"-0x10", 16, -16},
        {"0x10", 10, 0},
        {"FFFFFFFF", 16, 2147483647},
        {"-80000001", 16, -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Strtol32(c.text, Width(c.text), c.base), c.value) << c.text;
    char full[40];
    std::memset(full, '9', sizeof(full));  // no NUL: bounded by the width
    // Forty nines overflow, so the result clamps to the maximum instead of wrapping.
    EXPECT_EQ(Strtol32(full, sizeof(full), 10), 2147483647);
    // A width of 2 limits reading to "12" even though a third digit follows.
    EXPECT_EQ(Strtol32("123", 2, 10), 12);
}

// Only the low bits of a long hex run survive. For "123456789" (nine digits), the 32-bit reader
// keeps 0x23456789 and the 64-bit reader keeps all of it. A leading minus wraps "-1" to all ones.
TEST(Numbers, ScanHexKeepsTheLowBitsAndSkipsThePrefixAnywhere) {
    const struct {
        const char* text;
        uint32_t low32;
        uint64_t low64;
    } cases[] = {
        {"1F", 0x1F, 0x1F},
        {" 0xff", 0xFF, 0xFF},
        {"0x", 0, 0},  // the prefix alone: no digit
        {"0xg", 0, 0},
        {"-1", 0xFFFFFFFFu, ~uint64_t{0}},
        {"123456789", 0x23456789u, 0x123456789ull},
        {"1234567890ABCDEF12", 0xABCDEF12u, 0x34567890ABCDEF12ull},
        {"zz", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanHex32(c.text, Width(c.text)), c.low32) << c.text;
        EXPECT_EQ(ScanHex64(c.text, Width(c.text)), c.low64) << c.text;
    }
}

// False means no hex digit was found, and then the output stays untouched at its earlier value of
// 7.
TEST(Numbers, FindHex64TellsWhetherThereWasADigit) {
    uint64_t v = 7;
    EXPECT_FALSE(FindHex64("xyz", 3, &v));
    EXPECT_FALSE(FindHex64("", 0, &v));
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(FindHex64("0x1F0", 5, &v));
    EXPECT_EQ(v, 0x1F0u);
    EXPECT_TRUE(FindHex64("0xg", 3, &v));  // "0" before a non-digit
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(FindHex64("-10", 3, &v));
    // "-10" is 16 negated modulo 2^64.
    EXPECT_EQ(v, 0 - uint64_t{16});
    EXPECT_TRUE(FindHex64("100000010", 9, &v));
    EXPECT_EQ(v, 0x100000010ull);
}

// Only decimal digits are read, with wrapping: "4294967297" is 2^32 + 1 and gives 1, and "0x10"
// stops after the 0.
TEST(Numbers, ProfileDecimalReadsDigitsOnlyAndWraps) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"42", 42}, {" -5", 0u - 5}, {"0x10", 0}, {"4294967297", 1}, {"+12abc", 12}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ProfileDecimal(c.text, Width(c.text)), c.value) << c.text;
}

}  // namespace
