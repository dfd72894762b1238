// Motorola S-record import on any text.
#include "fuzz_records.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    return tvkfuzz::RunRecordImport(input, size, false);
}
