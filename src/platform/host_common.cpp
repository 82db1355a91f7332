// What every host shares (host_common.h), on the calls that each host gives.
#include "platform/host_common.h"

#include <cstring>

long host_read_up_to(int handle, uint8_t* buf, size_t cap, Failure& failure) {
    size_t n = 0;
    while (n < cap) {
        long got = host_read(handle, buf + n, cap - n, failure);
        if (got < 0) return -1;
        if (got == 0) break;
        n += static_cast<size_t>(got);
    }
    return static_cast<long>(n);
}

namespace {

// A terminal or pipe cannot give bytes back, so it is read one byte at a time up to the line
// feed. A read error after some bytes gives those bytes.
long read_stdin_bytewise(uint8_t* buf, size_t cap) {
    size_t count = 0;
    while (count < cap) {
        long got = host_read_stdin_raw(buf + count, 1);
        if (got < 0) return count > 0 ? static_cast<long>(count) : -1;
        if (got == 0) break;
        if (buf[count++] == '\n') break;
    }
    return static_cast<long>(count);
}

// The temporary names, '#' standing for a digit.
constexpr char kTempPattern[] = "QUR#####.TMP";
constexpr size_t kTempLength = sizeof kTempPattern - 1;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

long host_read_stdin_line(uint8_t* buf, size_t cap) {
    StdinKind kind = host_stdin_kind();
    if (kind == StdinKind::kStream) return read_stdin_bytewise(buf, cap);
    long got = host_read_stdin_raw(buf, cap);
    if (kind == StdinKind::kLine || got <= 0) return got;
    // A file gives what is asked for, across line ends: the first line is kept, and what lies
    // past it is given back for the next read. Where it cannot be given back, all of it is kept.
    const void* lf = memchr(buf, '\n', static_cast<size_t>(got));
    if (lf == nullptr) return got;
    long line = static_cast<long>(static_cast<const uint8_t*>(lf) - buf) + 1;
    if (line < got && !host_stdin_give_back(static_cast<size_t>(got - line))) return got;
    return line;
}

bool is_temp_name(const char* name) {
    // A name shorter than the pattern stops at its zero byte, which matches nothing.
    for (size_t i = 0; i < kTempLength; ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (kTempPattern[i] == '#' ? !digit : upper(name[i]) != kTempPattern[i]) return false;
    }
    return name[kTempLength] == '\0';
}

void make_temp_name(unsigned serial, char (&name)[13]) {
    // An 8.3 name, so that a DOS program looking at the directory sees it as it is. The
    // digits are filled from the right, so the serial is taken modulo 100000.
    static_assert(sizeof name == sizeof kTempPattern);
    unsigned n = serial;
    for (size_t i = sizeof name; i-- > 0;) {
        name[i] = kTempPattern[i];
        if (kTempPattern[i] != '#') continue;
        name[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
}

bool note_failure(Failure& failure, const char* name, Why why) {
    if (failure.name[0] != '\0') return false;
    failure.why = why;
    size_t n = strnlen(name, sizeof failure.name - 1);
    memcpy(failure.name, name, n);
    failure.name[n] = '\0';
    return false;
}

TempFile host_create_temp(const char* name, const char* like, Failure& failure) {
    static unsigned serial = host_temp_seed();
    TempFile temp;
    // A hundred names taken in a row is no chance any more: the directory is full of them.
    for (int attempt = 0; attempt < 100; ++attempt) {
        make_temp_name(serial++, temp.name);
        temp.handle = host_create_new(temp.name, name, like, failure);
        if (temp.handle != kNameTaken) return temp;
    }
    note_failure(failure, name, Why::kRefused);
    temp.handle = -1;
    return temp;
}

#if defined(QURSETUP_DOS) || defined(_WIN32)
void host_look_all(const char* const* names, size_t n, Look* found, Failure& failure) {
    // DOS and Windows ask for each name: their file systems are without case already.
    for (size_t i = 0; i < n; ++i) found[i] = host_look(names[i], failure);
}
#endif
