// Host-independent helpers built on the host layer's file services.
#include "platform/host.h"

size_t host_read_up_to(int handle, uint8_t* buf, size_t cap) {
    size_t n = 0;
    for (long got; n < cap && (got = host_read(handle, buf + n, cap - n)) > 0;) {
        n += static_cast<size_t>(got);
    }
    return n;
}
