/*
 * Implements the scrambling of device library files: a fixed bit permutation followed by
 * inversion, a table-built inverse, and a key XOR that comes before or after the transform
 * depending on the file kind. Each scramble and unscramble pair undoes the other only when both
 * use the same key and, for list runs, the same first position. The buffer functions read
 * CurrentLibKey on every call, so a setting that changes in between breaks the round trip.
 */
#include "project/library_codec.h"

#include <array>
#include <string>

#include "platform/platform.h"

namespace tvk::project {
namespace {

constexpr char kBuiltInKey[] = "tQ58-DevLib#7kW2pZ9mR4xN6vB3hJ8cY";
static_assert(sizeof(kBuiltInKey) == kLibKeyLength + 1, "the key string has 33 characters");

// Bit i of the transformed byte is bit kBitSource[i] of the input; then
// the bits of kInvertMask are inverted.
constexpr uint8_t kBitSource[8] = {5, 2, 7, 0, 6, 3, 1, 4};
constexpr uint8_t kInvertMask = 0xA5;

constexpr uint32_t kShiftModulus = 7;  // M
constexpr uint32_t kShiftAddend = 3;   // A

constexpr uint8_t Transform(uint8_t b) {
    uint8_t out = 0;
    // Output bit i takes input bit kBitSource[i]; input 0x01 sets only output bit 3, because
    // kBitSource[3] is 0, before the mask is applied.
    for (int i = 0; i < 8; ++i) out = static_cast<uint8_t>(out | (((b >> kBitSource[i]) & 1) << i));
    return static_cast<uint8_t>(out ^ kInvertMask);
}

constexpr std::array<uint8_t, 256> MakeInverse() {
    std::array<uint8_t, 256> inverse{};
    // kBitSource is a permutation of 0..7, so Transform is a bijection and each table slot is
    // written exactly once.
    for (int b = 0; b < 256; ++b) inverse[Transform(static_cast<uint8_t>(b))] = static_cast<uint8_t>(b);
    return inverse;
}
constexpr std::array<uint8_t, 256> kInverse = MakeInverse();

}  // namespace

bool IsValidLibKey(const char* text) {
    size_t n = 0;
    for (; text[n] != '\0'; ++n) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test as well.
        if (text[n] <= ' ' || text[n] > '~') return false;
    }
    return n == kLibKeyLength;
}

LibKey CurrentLibKey() {
    LibKey key{};
    std::string setting;
    const char* text = kBuiltInKey;
    // text may point into setting, which stays alive until the copy below is done.
    if (platform::ReadSetting("TVKAPI_LIBKEY", &setting) && IsValidLibKey(setting.c_str())) text = setting.c_str();
    for (size_t i = 0; i < kLibKeyLength; ++i) key.text[i] = text[i];
    return key;
}

uint8_t LibTransform(uint8_t b) { return Transform(b); }
uint8_t LibTransformInverse(uint8_t b) { return kInverse[b]; }

void UnscrambleBuf(uint8_t* buf, uint32_t len) {
    const LibKey key = CurrentLibKey();
    for (uint32_t i = 0; i < len; ++i) buf[i] = Transform(static_cast<uint8_t>(buf[i] ^ key.at(i)));
}

void ScrambleBuf(uint8_t* buf, uint32_t len) {
    const LibKey key = CurrentLibKey();
    for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(kInverse[buf[i]] ^ key.at(i));
}

void UnscrambleListRun(uint8_t* buf, size_t len, uint64_t firstPosition, const LibKey& key) {
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(Transform(buf[i]) ^ key.at(firstPosition + i));
}

void ScrambleListRun(uint8_t* buf, size_t len, uint64_t firstPosition, const LibKey& key) {
    for (size_t i = 0; i < len; ++i) buf[i] = kInverse[static_cast<uint8_t>(buf[i] ^ key.at(firstPosition + i))];
}

ListEntry DecodeListEntry(uint64_t value) {
    ListEntry e;
    e.offset = static_cast<uint32_t>(value & 0xFFFFFF);
    // Bits 27 to 35 and bits above 44 are ignored; 0x1000123 gives offset 0x123 and fileIndex 1.
    e.fileIndex = static_cast<uint8_t>((value >> 24) & 7);
    e.typeCode = static_cast<uint8_t>((value >> 36) & 0xFF);
    e.libFlag = static_cast<uint8_t>((value >> 44) & 1);
    return e;
}

uint64_t EncodeListEntry(const ListEntry& e) {
    return static_cast<uint64_t>(e.offset & 0xFFFFFF) | static_cast<uint64_t>(e.fileIndex & 7) << 24 |
           static_cast<uint64_t>(e.typeCode) << 36 | static_cast<uint64_t>(e.libFlag & 1) << 44;
}

// Results range from 3 to 9; position 10 gives 3 + 10 % 7 = 6.
uint8_t DescriptorShift(uint32_t position) { return static_cast<uint8_t>(kShiftAddend + position % kShiftModulus); }

}  // namespace tvk::project
