// Whole files in the current directory, read and written as bytes: what the fixtures of the
// POSIX and the Windows host tests share.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

inline void put_file(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string get_file(const char* name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}
