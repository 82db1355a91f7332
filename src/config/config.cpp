#include "config/config.h"

#include <cstring>

#include "platform/host.h"
#include "text/dos_text.h"

namespace {

void put_word(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t get_word(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Grows the open file of size bytes to length by writing zero bytes at its end, and syncs it.
// Writing is the one way to grow a file that every DOS honours: DOSBox's FAT driver stops a
// seek at the end of a file and grows nothing at a write of 0 bytes. Zero bytes, as a host's
// own call to grow a file gives them, so that a crash after this step leaves what it did.
bool grow_by_writing(int file, long size, long length) {
    // Never written, so zero: uninitialised static storage costs the DOS image no bytes.
    static uint8_t zeros[kStoredMaxSize];
    return host_seek(file, size) && host_write(file, zeros, static_cast<size_t>(length - size)) &&
           host_sync(file);
}

// Writes the stored form over the old bytes of the open file, from its start. The file never
// has no record: a shorter file is first grown to the new length and synced, so that the
// overwrite never changes its size; the overwrite lies in the file's first sector, where a
// power cut keeps it whole or not at all; the cut to length comes after it. A crash at any
// point leaves the old record or the new one, at worst with an old tail behind it that no
// load reads. A file that has the length already is not cut: some file systems (a FAT one
// through FUSE) refuse the call even then.
bool overwrite_stored(int file, const uint8_t* stored, size_t n) {
    long size = host_file_size(file);
    long length = static_cast<long>(n);
    if (size < 0) return false;
    if (size < length && !grow_by_writing(file, size, length)) return false;
    return host_seek(file, 0) && host_write(file, stored, n) &&
           (size == length || host_set_size(file, length)) && host_sync(file);
}

}  // namespace

void record_to_bytes(const ConfigRecord& record, uint8_t bytes[kRecordSize]) {
    put_word(bytes + 0, record.carried_1);
    put_word(bytes + 2, record.carried_2);
    put_word(bytes + 4, record.carried_3);
    put_word(bytes + 6, static_cast<uint16_t>(record.day_delay));
    put_word(bytes + 8, record.carried_4);
    put_word(bytes + 10, static_cast<uint16_t>(record.igm_amount));
    put_word(bytes + 12, static_cast<uint16_t>(record.random_circulation));
    memcpy(bytes + 14, record.start_command, kStartCommandSize);
}

ConfigRecord record_from_bytes(const uint8_t bytes[kRecordSize]) {
    ConfigRecord record;
    record.carried_1 = get_word(bytes + 0);
    record.carried_2 = get_word(bytes + 2);
    record.carried_3 = get_word(bytes + 4);
    record.day_delay = static_cast<int16_t>(get_word(bytes + 6));
    record.carried_4 = get_word(bytes + 8);
    record.igm_amount = static_cast<int16_t>(get_word(bytes + 10));
    record.random_circulation = static_cast<int16_t>(get_word(bytes + 12));
    memcpy(record.start_command, bytes + 14, kStartCommandSize);
    return record;
}

size_t encode_stored(const ConfigRecord& record, uint8_t out[kStoredMaxSize]) {
    uint8_t bytes[kRecordSize];
    record_to_bytes(record, bytes);
    return dos_text_encode(bytes, kRecordSize, out);
}

size_t decode_stored(const uint8_t* stored, size_t n, uint8_t bytes[kRecordSize]) {
    // Only the pair 13 10 is undone. A lone 13 or a 26 is a byte of the record: a day delay
    // of 13 or 26 must come back as it was saved, not shift or cut off the settings after it.
    size_t placed = 0;
    size_t i = 0;
    while (placed < kRecordSize && i < n) {
        bool pair = stored[i] == kCarriageReturn && i + 1 < n && stored[i + 1] == kLineFeed;
        bytes[placed++] = pair ? kLineFeed : stored[i];
        i += pair ? 2 : 1;
    }
    return placed;
}

Failure load_config(ConfigRecord& record) {
    host_clear_failure();
    int file = host_open_read(kConfigFileName);
    if (file < 0) return host_outcome(false);
    // No record needs more than its largest stored form; later bytes have no effect.
    uint8_t stored[kStoredMaxSize];
    long n = host_read_up_to(file, stored, kStoredMaxSize);
    host_close(file);
    // A short file is fine, but a failed read is no end of file: saving such a record later
    // would overwrite the settings with what the read did not deliver.
    if (n < 0) return host_outcome(false);
    uint8_t bytes[kRecordSize];
    record_to_bytes(record, bytes);
    decode_stored(stored, static_cast<size_t>(n), bytes);
    record = record_from_bytes(bytes);
    return host_outcome(true);
}

Failure save_config(ConfigRecord record) {
    host_clear_failure();
    // A QUR.CFG made anew needs its name made durable as well as its data. A look that could
    // not tell counts as new: the sync is then made, and costs nothing more.
    bool existed = host_look(kConfigFileName) == Look::kPresent;
    int file = host_open_write(kConfigFileName);
    if (file < 0) return host_outcome(false);
    uint8_t stored[kStoredMaxSize];
    size_t n = encode_stored(record, stored);
    bool written = overwrite_stored(file, stored, n);
    // A full disk shows at the write, the sync or only at the close; either way the settings
    // are not stored, and saying nothing would pass that off as a save.
    written = host_close(file) && written;
    if (written && !existed) written = host_sync_directory();
    return host_outcome(written);
}
