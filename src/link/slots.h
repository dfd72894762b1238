// The eight device slots and the USB link of each programmer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "link/project_format.h"
#include "platform/link_io.h"

namespace tvk::link {

constexpr int kSlotCount = 8;
constexpr int kOpNameCount = 16;
constexpr int kOpNameSize = 20;
constexpr int kPathSize = 256;
constexpr int kShortTextSize = 20;  // serial number and address texts

enum PipeKind { kMsgPipe = 0, kCmdPipe = 1, kBulkInPipe = 2, kBulkOutPipe = 3 };

// Per-programmer state. Cleared whole by Oem_Init.
//
// The reader thread writes the report texts (devSn, clientIp, serverIp)
// and cfgBytes of prjConfig and reads opNames; host threads write opNames,
// devPath and prjConfig. These are copied under textLock, which is never
// held across a transfer.
struct DeviceSlot {
    int32_t slotIndex = 0;
    std::atomic<int32_t> linkState{0};    // 0 closed, 1 open, -1 a transfer failed
    std::atomic<int32_t> pendingMsgs{0};  // records in the anonymous pipe not yet read
    std::atomic<int32_t> extIoState{0};
    int32_t curOp = 0;
    int32_t opState = 0;
    std::FILE* prjFile = nullptr;
    std::FILE* readBackFile[4] = {};
    platform::Handle anonPipeWrite = nullptr;
    platform::Handle anonPipeRead = nullptr;
    platform::Thread* readerThread = nullptr;
    platform::Handle usbPipe[4] = {};
    std::atomic<int32_t> readerExited{0};
    std::atomic<bool> stopping{false};  // Oem_Free or unload is ending the reader
    ProjectHeader prjHeader{};
    BufferTable prjBufTable{};
    ProjectConfig prjConfig{};
    char clientIp[kShortTextSize] = {};
    char serverIp[kShortTextSize] = {};
    char devSn[kShortTextSize] = {};
    char readBackPath[4][kPathSize] = {};
    int32_t seekBufIndex = 0;
    int32_t retMask = 0;
    char retText[80] = {};
    char devPath[kPathSize] = {};
    char instanceId[kPathSize] = {};
    char prjName[kPathSize] = {};
    char prjPath[kPathSize] = {};
    char workPath[kPathSize] = {};
    char opNames[kOpNameCount][kOpNameSize] = {};
    mutable std::mutex textLock;
    // Held while the project and read-back files are opened, closed or
    // used, by host calls and by the reader's data requests alike.
    std::mutex fileLock;
};

// Read-save mode of all slots: 1 "temp" (read-back files), 0 "project".
extern std::atomic<int32_t> readSaveMode;

DeviceSlot& Slot(int slotIndex);

// Copies a text field of the slot under its lock; out holds outSize bytes.
void ReadSlotText(const DeviceSlot& slot, const char* field, char* out, size_t outSize);

// One synchronous transfer on a programmer pipe (kind: PipeKind).
// Kind 0 returns the bytes read or -1; kinds 1..3 the bytes moved, 0 on
// failure. A failure sets linkState to -1.
int32_t PipeIo(int32_t slotIndex, void* buffer, int32_t length, int kind);

// Library load and unload (the platform's entry routine calls these).
void LibraryAttach();
void LibraryDetach();

}  // namespace tvk::link
