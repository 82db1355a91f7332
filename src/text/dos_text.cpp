#include "text/dos_text.h"

#include <cstring>

// Both directions work in runs between the bytes that change, found with memchr, since a
// module list may be hundreds of megabytes long.

size_t dos_text_encode(const uint8_t* in, size_t n, uint8_t* out) {
    size_t count = 0;
    while (n > 0) {
        const void* lf = memchr(in, kLineFeed, n);
        size_t run = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - in) : n;
        memcpy(out + count, in, run);
        count += run;
        if (!lf) break;
        out[count++] = kCarriageReturn;
        out[count++] = kLineFeed;
        in += run + 1;
        n -= run + 1;
    }
    return count;
}

size_t dos_text_decode(const uint8_t* in, size_t n, uint8_t* out, bool* ended) {
    if (const void* z = memchr(in, kCtrlZ, n)) {
        n = static_cast<size_t>(static_cast<const uint8_t*>(z) - in);
        *ended = true;
    }
    size_t count = 0;
    while (n > 0) {
        const void* cr = memchr(in, kCarriageReturn, n);
        size_t run = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - in) : n;
        if (out + count != in) memmove(out + count, in, run);  // out may be in itself
        count += run;
        if (!cr) break;
        in += run + 1;
        n -= run + 1;
    }
    return count;
}
