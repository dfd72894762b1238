// The main log ("d:\oem.log", else "c:\oem.log") and the per-slot trace
// logs ("d:\oem_t<n>.log", else "c:\oem_t<n>.log"). Every line opens,
// appends to and closes its file; nothing is held open.
#pragma once

#include <cstdint>

#include "common/slot_no.h"

namespace tvk::log {

// Version text of this release; also the "GetVersion" answer.
extern const char kVersionText[];

// Line buffers: texts longer than a line are cut, never overrun.
constexpr int kMainLineSize = 256;
constexpr int kTraceLineSize = 208;

void SetEnabled(bool on);
bool Enabled();

// Appends "\n[devNo] hh:mm:ss: text" to the main log, "\nhh:mm:ss: text"
// for kNoSlot.
void WriteLog(SlotNo slot, const char* text);
// Appends "\n hh:mm:ss: text" to the slot's trace log (slots outside 1..8
// have none).
void WriteDevLog(SlotNo slot, const char* text);
// printf-style forms; the formatted text is cut to the line buffer.
void WriteLogF(SlotNo slot, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteDevLogF(SlotNo slot, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "\n\nDATE(d/m/yyyy)----------\n" with today's UTC date.
void LogDateHeader();
// Empties main and trace logs (slots 0..3) larger than 512 KB.
void ResetLogs();
// Makes both banners pending again and switches logging on; library load.
void ResetForLoad();

}  // namespace tvk::log
