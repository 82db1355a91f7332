#include "install/text_copy.h"

#include "frontend/console.h"
#include "platform/dostext.h"
#include "platform/host.h"

namespace {

// The copy's two blocks live here rather than on the stack: they are large, and a host's stack
// may be small (Windows gives 1 MiB). One copy runs at a time.
TextReader g_reader;
TextWriter g_writer;

// Streams the source into the destination. Returns false when any read or write failed.
bool copy_pieces(int source, int destination) {
    text_reader_init(&g_reader, source);
    text_writer_init(&g_writer, destination);
    // The copy holds one piece of the source at a time: at most 79 characters of one line.
    return copy_text_pieces(&g_reader, &g_writer);
}

}  // namespace

void copy_text_file(const char* source, const char* destination) {
    int in = host_open_read(source);
    if (in < 0) report_file_error(kFileError);
    int out = host_create_temp(destination, source);
    if (out < 0) {
        host_close(in);
        report_file_error(kFileError);
    }
    bool ok = copy_pieces(in, out) && host_sync(out);
    host_close(in);
    // The copy gets the destination's name only when it is whole and on the disk, so that a
    // failure or a crash never leaves a partial copy under that name.
    if (!ok) {
        host_discard_temp(out);
        report_file_error(kFileError);
    }
    if (!host_commit_temp(out, destination)) report_file_error(kFileError);
}
