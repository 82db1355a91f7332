// DOS rules that hold on every host, as pure functions: which directory entry a DOS name means,
// and what marks a file read-only in the attribute text that DOS emulators and file servers
// keep beside it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Whether two names are equal without regard to ASCII case (bytes above 127 compare exactly).
bool dos_names_equal(const char* a, const char* b);

// The entry among the directory's names that the DOS name means: the exact match when there is
// one, otherwise the first match in byte order. Empty when none matches.
std::string pick_dos_match(const std::vector<std::string>& entries, const char* name);

// Whether an attribute value in its text form "0x..." (hexadecimal DOS attribute bits) has the
// read-only bit 0x1 set. Any other form counts as not read-only.
bool dosattrib_readonly(const char* value, size_t n);
