#include "install/text_copy.h"

#include "frontend/file_error.h"
#include "platform/host.h"
#include "text/text_stream.h"

void copy_text_file(const char* source, const char* destination) {
    int in = host_open_read(source);
    if (in < 0) report_file_error(kFileError);
    int out = host_create_temp(destination, source);
    if (out < 0) {
        host_close(in);
        report_file_error(kFileError);
    }
    bool ok = copy_text(in, out) && host_sync(out);
    host_close(in);
    // The copy gets the destination's name only when it is whole and on the disk, so that a
    // failure or a crash never leaves a partial copy under that name.
    if (!ok) {
        host_discard_temp(out);
        report_file_error(kFileError);
    }
    if (!host_commit_temp(out, destination)) report_file_error(kFileError);
}
