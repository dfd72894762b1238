// The scrambling of the device library's files, in both directions: the
// library undoes it when it reads an installation, tools/devlib applies it
// when it makes one. The key string, the bit transform and the descriptor
// shift are chosen here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvk::project {

constexpr size_t kLibKeyLength = 33;

// The key string in force: the setting TVKAPI_LIBKEY when it holds exactly
// 33 printable ASCII characters without blanks, else the built-in key.
struct LibKey {
    char text[kLibKeyLength];
    uint8_t at(uint64_t position) const { return static_cast<uint8_t>(text[position % kLibKeyLength]); }
};
LibKey CurrentLibKey();
bool IsValidLibKey(const char* text);

// The bit transform (bits moved and some inverted) and its inverse.
uint8_t LibTransform(uint8_t b);
uint8_t LibTransformInverse(uint8_t b);

// Configuration files: header and body are runs of their own, each from
// key character 0. Plain = transform(stored XOR key).
void UnscrambleBuf(uint8_t* buf, uint32_t len);
void ScrambleBuf(uint8_t* buf, uint32_t len);

// The device list: one run over the whole file. Plain = transform(stored)
// XOR key; firstPosition is the file position of buf[0].
void UnscrambleListRun(uint8_t* buf, size_t len, uint64_t firstPosition, const LibKey& key);
void ScrambleListRun(uint8_t* buf, size_t len, uint64_t firstPosition, const LibKey& key);

// A device list entry's value (the hexadecimal text after its second '&'):
// where the device's descriptor record is and which devices it is for.
struct ListEntry {
    uint32_t offset;    // of the record in its descriptor file, 24 bits
    uint8_t fileIndex;  // the descriptor file, 3 bits
    uint8_t typeCode;   // the device type code, 8 bits
    uint8_t libFlag;    // 0 or 1
};
ListEntry DecodeListEntry(uint64_t value);
uint64_t EncodeListEntry(const ListEntry& entry);

// Descriptor files: the character at file position p is stored raised by
// A + (p mod M), in 8-bit arithmetic.
uint8_t DescriptorShift(uint32_t position);

}  // namespace tvk::project
