#include "platform/dosrules.h"

#include <cstring>

namespace {

unsigned char fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool dos_names_equal(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) {
            return false;
        }
        if (*a == '\0') return true;
    }
}

std::string pick_dos_match(const std::vector<std::string>& entries, const char* name) {
    const std::string* best = nullptr;
    for (const std::string& entry : entries) {
        if (entry == name) return entry;
        if (!dos_names_equal(entry.c_str(), name)) continue;
        if (best == nullptr || entry < *best) best = &entry;
    }
    return best ? *best : std::string();
}

bool dosattrib_readonly(const char* value, size_t n) {
    if (n < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return false;
    // Only the lowest hexadecimal digit holds the read-only bit; the value ends at the first
    // byte that is no hex digit (the stored text usually carries a trailing zero byte).
    int last = -1;
    for (size_t i = 2; i < n; ++i) {
        int digit = hex_value(value[i]);
        if (digit < 0) break;
        last = digit;
    }
    return last >= 0 && (last & 0x1) != 0;
}
