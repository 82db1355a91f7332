// What the tests ask of a file's status, written once: its inode, to tell the very file from a
// copy of it, and its permission bits. Links are followed, as the program follows them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// The file's inode, or 0 when it cannot be looked at.
inline ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The file's permission bits (with set-id and sticky), or 0 when it cannot be looked at.
inline mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
