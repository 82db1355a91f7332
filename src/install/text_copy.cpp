#include "install/text_copy.h"

#include "platform/host.h"
#include "text/text_stream.h"

bool copy_text_file(const char* source, const char* destination, Failure& failure) {
    int in = host_open_read(source, failure);
    if (in < 0) return false;
    TempFile out = host_create_temp(destination, source, failure);
    // The source was only read: a failing close of it loses nothing.
    Failure unread = no_failure();
    if (out.handle < 0) {
        host_close(in, unread);
        return false;
    }
    bool ok = copy_text(in, out.handle, failure) && host_sync(out.handle, failure);
    host_close(in, unread);
    // The copy gets the destination's name only when it is whole and on the disk, so that a
    // failure or a crash never leaves a partial copy under that name.
    if (!ok) {
        host_discard_temp(out);
        return false;
    }
    return host_commit_temp(out, destination, nullptr, failure);
}
