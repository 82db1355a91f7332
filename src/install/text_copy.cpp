#include "install/text_copy.h"

#include "frontend/console.h"
#include "platform/dostext.h"
#include "platform/host.h"

namespace {

// The copy holds one piece of the source at a time: at most 79 characters of one line.
constexpr size_t kPieceSize = 80;

// Streams the source into the destination. Returns false when any read or write failed.
bool copy_pieces(int source, int destination) {
    TextReader reader;
    TextWriter writer;
    text_reader_init(&reader, source);
    text_writer_init(&writer, destination);
    char piece[kPieceSize];
    // The piece carries its length, so a zero byte in the source is copied like any other.
    while (size_t n = read_text_piece(&reader, piece, kPieceSize - 1)) {
        if (!write_text(&writer, piece, n)) break;
    }
    return flush_text(&writer) && !reader.failed;
}

}  // namespace

void copy_text_file(const char* source, const char* destination) {
    int in = host_open_read(source);
    if (in < 0) report_file_error(kFileError);
    int out = host_create_temp();
    if (out < 0) {
        host_close(in);
        report_file_error(kFileError);
    }
    bool ok = copy_pieces(in, out) && host_sync(out);
    host_close(in);
    // The copy gets the destination's name only when it is whole and on the disk, so that a
    // failure or a crash never leaves a partial copy under that name.
    ok = ok && host_commit_temp(out, destination);
    if (!ok) host_discard_temp(out);
    host_close(out);  // after a good sync, a failing close loses nothing
    if (!ok) report_file_error(kFileError);
}
