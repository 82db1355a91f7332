// Fuzzes the stored form of QUR.CFG: any file loads without harm, and every 94-byte record
// comes back exactly after a save and a load.
#include <cstdint>
#include <cstring>

#include "config/config.h"

namespace {

void check_round_trip(const uint8_t record[kRecordSize]) {
    uint8_t stored[kStoredMaxSize];
    size_t n = encode_stored(record_from_bytes(record), stored);
    if (n < kRecordSize || n > kStoredMaxSize) __builtin_trap();
    uint8_t loaded[kRecordSize];
    memset(loaded, 0xA5, sizeof loaded);
    if (decode_stored(stored, n, loaded) != kRecordSize) __builtin_trap();
    if (memcmp(loaded, record, kRecordSize) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as a record.
    uint8_t record[kRecordSize] = {};
    memcpy(record, data, size < kRecordSize ? size : kRecordSize);
    check_round_trip(record);

    // The input as a file: it loads over the earlier record, and what it gives saves and loads
    // again unchanged.
    uint8_t loaded[kRecordSize];
    memset(loaded, 0x5A, sizeof loaded);
    size_t placed = decode_stored(data, size, loaded);
    if (placed > kRecordSize) __builtin_trap();
    for (size_t i = placed; i < kRecordSize; ++i) {
        if (loaded[i] != 0x5A) __builtin_trap();  // bytes not reached keep what they held
    }
    check_round_trip(loaded);
    return 0;
}
