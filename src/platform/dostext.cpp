#include "platform/dostext.h"

size_t dos_text_encode(const uint8_t* in, size_t n, uint8_t* out) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (in[i] == kLineFeed)
            out[count++] = kCarriageReturn;
        out[count++] = in[i];
    }
    return count;
}

size_t dos_text_decode(const uint8_t* in, size_t n, uint8_t* out, bool* ended) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (in[i] == kCtrlZ) {
            *ended = true;
            break;
        }
        if (in[i] != kCarriageReturn)
            out[count++] = in[i];
    }
    return count;
}
