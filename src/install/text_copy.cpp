#include "install/text_copy.h"

#include "platform/host.h"
#include "text/text_stream.h"

Failure copy_text_file(const char* source, const char* destination) {
    host_clear_failure();
    int in = host_open_read(source);
    if (in < 0) return host_outcome(false);
    int out = host_create_temp(destination, source);
    if (out < 0) {
        host_close(in);
        return host_outcome(false);
    }
    bool ok = copy_text(in, out) && host_sync(out);
    host_close(in);
    // The copy gets the destination's name only when it is whole and on the disk, so that a
    // failure or a crash never leaves a partial copy under that name.
    if (!ok) {
        host_discard_temp(out);
        return host_outcome(false);
    }
    return host_outcome(host_commit_temp(out, destination));
}
