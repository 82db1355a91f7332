// The POSIX calls through which the host layer works on files, as a table. It holds the real
// calls; a test may point an entry elsewhere to make the N-th call fail, or to log the calls
// in order, and nothing else ever changes it. Standard input and output and the terminal do
// not go through it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

struct PosixCalls {
    // The calls that change files and names.
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*rename)(const char* from, const char* to);
    int (*rename_noreplace)(const char* from, const char* to);  // fails with EEXIST
    int (*link)(const char* from, const char* to);  // of the entry itself, never following it
    int (*unlink)(const char* path);
    // The calls that decide what a name is: whether it is there, a file, and read-only.
    // getxattr(2) without the macOS extras: returns the value's length, or -1.
    ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
    // fgetxattr(2) on an open file, the same way.
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*fcntl)(int fd, int cmd, int arg);  // the commands that take an int, or none
    DIR* (*opendir)(const char* path);
    dirent* (*readdir)(DIR* dir);  // nullptr at the end, and on an error with errno set
    int (*closedir)(DIR* dir);
    // The calls on an open file's position, owner and mode, and on who the program runs as.
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    uid_t (*geteuid)();
    // readlink(2): where the program itself is (/proc/self/exe), for its package's files.
    ssize_t (*readlink)(const char* path, char* buf, size_t size);
    // fsetxattr(2) without the macOS extras, on an open file: 0, or -1.
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size);
    // flock(2), for the directory's lock.
    int (*flock)(int fd, int operation);
    // The calls that become the directory's owner, and check afterwards that there is no way
    // back (host_posix_directory.cpp).
    int (*setgroups)(size_t n, const gid_t* groups);
    int (*getgroups)(int cap, gid_t* groups);
    int (*setgid)(gid_t gid);
    int (*setegid)(gid_t gid);
    int (*setuid)(uid_t uid);
    int (*seteuid)(uid_t uid);
    uid_t (*getuid)();
    gid_t (*getgid)();
    gid_t (*getegid)();
    // prctl(2) with one argument (Linux; elsewhere it fails with ENOSYS): whether the process
    // may be traced or leave a core.
    int (*prctl)(int option, unsigned long arg);
    // capget(2) and capset(2), as the raw system calls take them (Linux; elsewhere they fail
    // with ENOSYS): header and data are the kernel's __user_cap_header_struct and an array of
    // two __user_cap_data_struct.
    int (*capget)(void* header, void* data);
    int (*capset)(void* header, const void* data);
    // getrandom(2) (getentropy where that never blocks): the count, or -1.
    ssize_t (*getrandom)(void* buf, size_t n, unsigned flags);
};

extern PosixCalls g_posix_calls;
