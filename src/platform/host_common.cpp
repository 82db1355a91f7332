// Host-independent helpers built on the host layer's file services.
#include "platform/host.h"

long host_read_up_to(int handle, uint8_t* buf, size_t cap) {
    size_t n = 0;
    while (n < cap) {
        long got = host_read(handle, buf + n, cap - n);
        if (got < 0) return -1;
        if (got == 0) break;
        n += static_cast<size_t>(got);
    }
    return static_cast<long>(n);
}
