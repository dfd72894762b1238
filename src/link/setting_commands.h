// Settings and information commands.
#pragma once

#include <cstdint>

#include "link/command_call.h"

namespace tvk::link {

// 0 for an acceptable dotted IPv4 text (1..20 characters, three dots, an
// address the platform takes), -1 otherwise.
int32_t CheckIpText(const char* text);

int32_t SetparCase(CommandCall& call);
int32_t GetretCase(CommandCall& call);
int32_t DownPrjCase(CommandCall& call);
int32_t SetChannelsCase(CommandCall& call);
int32_t GetValidUnitCase(CommandCall& call);
int32_t SetClientIpCase(CommandCall& call);
int32_t SetServerIpCase(CommandCall& call);
int32_t GetClientIpCase(CommandCall& call);
int32_t GetServerIpCase(CommandCall& call);
int32_t GetDevSnCase(CommandCall& call);
int32_t CheckSumCase(CommandCall& call);
int32_t GetExtIoCase(CommandCall& call);
int32_t GetOptCase(CommandCall& call);

}  // namespace tvk::link
