// Text to number. Each scanner reads a number at the start of a text of at
// most `width` characters (a NUL ends it sooner) by the rule of the C
// runtime call that the programmer's software reads that text with; the
// scanners differ exactly where those calls differ. All skip leading white
// space (" \t\n\v\f\r") and take one '+' or '-'; no digit reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk::numbers {

// strtol with a 32-bit long: base 10 or 16 ("0x" counts only in front of a
// hexadecimal digit); a value outside the int32 range saturates.
int32_t Strtol32(const char* text, size_t width, int base);

// sscanf "%x": "0x" is skipped wherever it stands; the low 32 bits are
// kept (a '-' negates them).
uint32_t ScanHex32(const char* text, size_t width);

// sscanf "%I64X": as ScanHex32, keeping the low 64 bits.
uint64_t ScanHex64(const char* text, size_t width);

// strtoull base 16 with the low 64 bits kept ("0x" only in front of a
// digit); false when the text holds no digit.
bool FindHex64(const char* text, size_t width, uint64_t* value);

// GetPrivateProfileInt: decimal digits only ("0x10" reads as 0); the low
// 32 bits are kept.
uint32_t ProfileDecimal(const char* text, size_t width);

}  // namespace tvk::numbers
