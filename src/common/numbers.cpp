/*
 * Scan does the shared work, and each public scanner only picks a base and a "0x" rule and then
 * reads one of Scan's two results. Scan skips blanks, takes one sign, skips the prefix when the
 * rule allows it, and reads digits into two values: one that wraps modulo 2^64 and one held at
 * kCap. Strtol32 saturates the held value to int32, while the others negate and keep the wrapped
 * one.
 */
#include "common/numbers.h"

#include <cstdint>

namespace tvk::numbers {
namespace {

enum class HexPrefix { kNone, kBeforeDigit, kAnywhere };

int DigitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    // A letter above the base is refused, so in base 10 'a' (10) reads as -1 and ends the number.
    return d < base ? d : -1;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Scanned {
    uint64_t low = 0;        // the magnitude's low 64 bits
    uint64_t saturated = 0;  // the magnitude, held at kCap
    bool negative = false;
    bool digits = false;
};
constexpr uint64_t kCap = uint64_t{1} << 40;  // beyond every 32-bit limit

Scanned Scan(const char* text, size_t width, int base, HexPrefix prefix) {
    Scanned s;
    size_t i = 0;
    // Reads past width come back as NUL, so the scan stops there even when the text has no NUL.
    auto at = [&](size_t k) { return k < width ? text[k] : '\0'; };
    while (i < width && at(i) != '\0' && IsBlank(at(i))) ++i;
    if (at(i) == '+' || at(i) == '-') s.negative = text[i++] == '-';
    if (base == 16 && at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
        // With kBeforeDigit, "0xg" keeps its prefix, reads the "0" and stops at 'x', giving 0.
        if (prefix == HexPrefix::kAnywhere || (prefix == HexPrefix::kBeforeDigit && DigitValue(at(i + 2), 16) >= 0)) {
            i += 2;
        }
    }
    for (int d; (d = DigitValue(at(i), base)) >= 0; ++i) {
        s.digits = true;
        s.low = s.low * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        s.saturated = s.saturated * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Holding at 2^40 keeps the value above any 32-bit limit without wrapping, so
        // "99999999999999999999" still saturates in Strtol32.
        if (s.saturated > kCap) s.saturated = kCap;
    }
    return s;
}

uint64_t Signed(const Scanned& s) { return s.negative ? 0 - s.low : s.low; }

}  // namespace

int32_t Strtol32(const char* text, size_t width, int base) {
    const Scanned s = Scan(text, width, base, HexPrefix::kBeforeDigit);
    // Negatives of magnitude 2^31 or more give INT32_MIN, so "-2147483648" is exact; smaller
    // magnitudes fit int32 before negating.
    if (s.negative) return s.saturated >= uint64_t{1} << 31 ? INT32_MIN : -static_cast<int32_t>(s.saturated);
    return s.saturated > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s.saturated);
}

uint32_t ScanHex32(const char* text, size_t width) {
    return static_cast<uint32_t>(Signed(Scan(text, width, 16, HexPrefix::kAnywhere)));
}

uint64_t ScanHex64(const char* text, size_t width) { return Signed(Scan(text, width, 16, HexPrefix::kAnywhere)); }

bool FindHex64(const char* text, size_t width, uint64_t* value) {
    const Scanned s = Scan(text, width, 16, HexPrefix::kBeforeDigit);
    if (!s.digits) return false;
    *value = Signed(s);
    return true;
}

uint32_t ProfileDecimal(const char* text, size_t width) {
    return static_cast<uint32_t>(Signed(Scan(text, width, 10, HexPrefix::kNone)));
}

}  // namespace tvk::numbers
