// Operations and status reporting: "Run", "GetStatus", "WaitForRet",
// "AdapterInf" and "GetRetInf".
#pragma once

#include <cstdint>
#include <string>

#include "link/command_call.h"

namespace tvk::link {

int32_t RunCase(CommandCall& call);
int32_t GetStatusCase(CommandCall& call);
int32_t WaitForRetCase(CommandCall& call);
int32_t AdapterInfCase(CommandCall& call);
int32_t GetRetInfCase(CommandCall& call);

// Error info "<op>:<mask hex>:<text>" (with a '-' somewhere). Returns 0 and
// fills the three outputs, or -1 and writes nothing when unparsable.
int32_t ParseErrInf(const std::string& info, int32_t* opIndex, int32_t* mask, char* text, size_t textSize);
// Warning info "<unit>-<text>". Returns 0 and fills both outputs, or -1
// and writes nothing when the info holds no '-'.
int32_t ParseWarnInf(const std::string& info, int32_t* unit, char* text, size_t textSize);

}  // namespace tvk::link
