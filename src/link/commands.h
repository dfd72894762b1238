// The command interpreter behind Oem_Call: its frame and the command table.
#pragma once

#include <cstdint>

#include "link/records.h"

namespace tvk::link {

// The command number of a word (ASCII case ignored, whole word), 0 when
// it is not in the table.
int32_t LookupCommand(const char* word);

// Fills the four fields of a record from "code:sub:value:text" (code in
// base 16). Missing fields are 0; numeric fields use at most 19 characters.
void ParseRawCmd(const char* text, CmdRecord* record);

}  // namespace tvk::link
