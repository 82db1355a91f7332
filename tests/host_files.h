// What the POSIX host's file tests share: their fixture, a scratch current directory, and the
// DOS attributes, which live in a user extended attribute that not every file system keeps.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "scratch_cwd.h"

using HostFiles = ScratchCwd;

// Whether this file system keeps user extended attributes: without them it cannot hold the
// DOS attributes either, and the tests that need them skip.
inline bool user_xattrs_supported() {
    char name[] = "/tmp/qursetup-xattr-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return false;
    bool ok = fsetxattr(fd, "user.probe", "1", 1, 0) == 0;
    close(fd);
    unlink(name);
    return ok;
}

// Skips the test, saying why, when the file system lacks what it needs.
#define SKIP_UNLESS(supported, why)              \
    do {                                         \
        if (!(supported)) GTEST_SKIP() << (why); \
    } while (0)
#define SKIP_WITHOUT_USER_XATTRS() \
    SKIP_UNLESS(user_xattrs_supported(), "this file system keeps no user extended attributes")

inline void set_dos_attrib(const char* name, const std::string& value) {
    ASSERT_EQ(setxattr(name, "user.DOSATTRIB", value.data(), value.size(), 0), 0);
}
