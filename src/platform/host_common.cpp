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

namespace {

constexpr char kTempStart[] = "QUR";
constexpr char kTempEnd[] = ".TMP";
constexpr size_t kTempDigits = 5;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool is_temp_name(const char* name) {
    for (size_t i = 0; i < 3; ++i) {
        if (upper(name[i]) != kTempStart[i]) return false;
    }
    for (size_t i = 3; i < 3 + kTempDigits; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (upper(name[3 + kTempDigits + i]) != kTempEnd[i]) return false;
    }
    return name[3 + kTempDigits + 4] == '\0';
}

void make_temp_name(unsigned serial, char (&name)[13]) {
    // An 8.3 name, so that a DOS program looking at the directory sees it as it is.
    unsigned n = serial % 100000;
    for (size_t i = 0; i < 3; ++i) name[i] = kTempStart[i];
    for (size_t i = 3 + kTempDigits; i-- > 3;) {
        name[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    for (size_t i = 0; i < 5; ++i) name[3 + kTempDigits + i] = kTempEnd[i];
}
