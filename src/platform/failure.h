// What an operation failed on, which every layer may hand on: the file as it stands in the
// directory, and why. Each operation (taking the directory, the load and the save of the
// settings, install, uninstall, the copy) owns one record and passes it by reference to the
// host calls it makes, and a nested operation shares its caller's. A call fills it only while
// it is empty, so it holds the first failure of the operation, whatever came after it; a probe
// whose failure decides nothing fills a record of its own that no one reads. Only the front end
// ends the program on it.
#pragma once

#include <cstdint>

// Why a file call failed, as the line that the file error prints on standard error says it.
enum class Why : uint8_t {
    kMissing,     // "no such file"
    kReadOnly,    // "read-only"
    kDiskFull,    // "disk full"
    kDenied,      // "permission denied"
    kDirectory,   // "is a directory"
    kNotRegular,  // "not a regular file"
    kDiskError,   // "disk error"
    kRefused,     // "refused"
    kLink,        // "a link, which is not followed here"
    kOtherLinks,  // "has other links, which are not followed here"
    kInUse,       // "locked by another program"
    kNotOwner,    // "cannot run as the directory's owner"
    kTooMany,     // "too many open files"
    kNoAccount,   // "its owner has no account"
    kPrivileged,  // "started set-id or with capabilities, which it refuses"
};

struct Failure {
    Why why;        // meaningful where name is not empty
    char name[63];  // an 8.3 name, or "."; empty while no call has failed
};

// A record with nothing in it yet, as each operation begins. Only the name is set: it alone
// tells whether a call has failed, and the DOS program is the smaller for it.
inline Failure no_failure() {
    Failure failure;
    failure.name[0] = '\0';
    return failure;
}
