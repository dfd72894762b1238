// Little-endian fields at fixed offsets of wire and file records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tvk {

inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }
inline uint64_t LoadU64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadU32(p)) | static_cast<uint64_t>(LoadU32(p + 4)) << 32;
}
inline int64_t LoadI64(const uint8_t* p) { return static_cast<int64_t>(LoadU64(p)); }

inline void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreI32(uint8_t* p, int32_t v) { StoreU32(p, static_cast<uint32_t>(v)); }
inline void StoreU64(uint8_t* p, uint64_t v) {
    StoreU32(p, static_cast<uint32_t>(v));
    StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void StoreI64(uint8_t* p, int64_t v) { StoreU64(p, static_cast<uint64_t>(v)); }

// Length of the NUL-terminated text in a fixed field, at most the field.
inline size_t FieldTextLength(const uint8_t* field, size_t width) {
    const void* nul = std::memchr(field, 0, width);
    return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : width;
}

// Copies text into out[outSize] with a NUL, cut to outSize - 1 characters.
inline void CopyText(char* out, size_t outSize, const char* text, size_t textLength) {
    if (outSize == 0) return;
    const size_t n = textLength < outSize - 1 ? textLength : outSize - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The low 32 bits of a 64-bit field, for those who take its low half only.
inline int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace tvk
