/* The public header as C and C++ of every standard a host may use: it
 * compiles without a warning, and its numbers are constants. */
#include "tvkapi.h"

int tvkapi_header_check(void);

int tvkapi_header_check(void) {
    PrjFileInfo info;
    int codes[4];
    codes[0] = TVKAPI_CODE_END;
    codes[1] = TVKAPI_CODE_NO_PING;
    codes[2] = TVKAPI_RET_INVALID_DEVNO;
    codes[3] = TVKAPI_VERSION_MAJOR * 10000 + TVKAPI_VERSION_MINOR * 100 + TVKAPI_VERSION_PATCH;
    info.bufIndex = 0;
    return (int)sizeof(info) + codes[0] + codes[1] + codes[2] + codes[3] + info.bufIndex;
}
