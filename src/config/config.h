// The settings record and QUR.CFG, the file that keeps it for the companion program.
//
// The file holds the record's 94 bytes, low byte first in every word, with each byte 10 stored
// as the pair 13 10 and every other byte as it is: 94 to 188 bytes, nothing before or after.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/failure.h"

constexpr size_t kRecordSize = 94;
constexpr size_t kStartCommandSize = 80;
constexpr size_t kStoredMaxSize = 2 * kRecordSize;
constexpr const char* kConfigFileName = "QUR.CFG";

struct ConfigRecord {
    uint16_t carried_1;  // the carried words belong to the companion program: kept, never read
    uint16_t carried_2;
    uint16_t carried_3;
    int16_t day_delay;
    uint16_t carried_4;
    int16_t igm_amount;
    int16_t random_circulation;             // 1 means YES, anything else NO
    char start_command[kStartCommandSize];  // ends at its first zero byte, if it has one
};

// The record's 94 bytes in file order, and back.
void record_to_bytes(const ConfigRecord& record, uint8_t bytes[kRecordSize]);
ConfigRecord record_from_bytes(const uint8_t bytes[kRecordSize]);

// The stored form of a record. Returns its length.
size_t encode_stored(const ConfigRecord& record, uint8_t out[kStoredMaxSize]);

// Decodes a stored form into bytes from offset 0 on, a pair 13 10 as one byte 10 and every
// other byte as it is, until 94 are placed or the data ends. Bytes not reached keep what they
// held. Returns the count placed.
size_t decode_stored(const uint8_t* stored, size_t n, uint8_t bytes[kRecordSize]);

// Fills record from QUR.CFG; a short file leaves the bytes it does not reach alone. Fails when
// QUR.CFG cannot be opened or read, with the cause in failure (see failure.h).
bool load_config(ConfigRecord& record, Failure& failure);

// Stores record in QUR.CFG in place of what it held. Fails when QUR.CFG cannot be opened for
// writing, or the record cannot be written whole, with the cause in failure.
bool save_config(ConfigRecord record, Failure& failure);
