// Runs a file operation in a forked child on a scratch node: a fresh directory made of the
// given files, with standard output and standard error going to files of their own. The child
// reports to the parent through a pipe, and the parent gets what the child printed, the files
// it left and its exit status. A child keeps the test process's memory, so a fault plan or a
// recorder set up in it touches nothing of the parent's.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "frontend/console.h"

namespace child_node {

using Files = std::map<std::string, std::string>;

// Whole files at a time: a large run leaves files of megabytes. A file that cannot be read is
// a failure of the test that names it, and reads as empty.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) {
        ADD_FAILURE() << path << ": cannot be read";
        return "";
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline Files read_dir(const std::string& dir) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

struct Outcome {
    std::string out;     // standard output
    std::string err;     // standard error
    Files files;         // the directory afterwards
    std::string report;  // what the child wrote to its report descriptor
    int status = -1;     // the exit status; -1 when it did not end by exiting
};

// Runs in_child in a forked child, in a scratch node made of start under /tmp/<prefix>-XXXXXX,
// with the console set up on the child's standard output. in_child gets the descriptor to
// report on, and ends the child itself (end_program, or exit through the program's file
// error); should it return, the child ends with status 97.
inline Outcome run(const char* prefix, const Files& start,
                   const std::function<void(int report_fd)>& in_child) {
    std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
    std::string dir = mkdtemp(name.data());
    for (const auto& [file, bytes] : start)
        std::ofstream(dir + "/" + file, std::ios::binary) << bytes;
    std::string out_path = dir + ".out";
    std::string err_path = dir + ".err";
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(98);
        dup2(out, 1);
        dup2(err, 2);
        console_init();
        in_child(report[1]);
        _exit(97);
    }
    close(report[1]);
    Outcome outcome;
    char block[1 << 16];
    for (ssize_t got; (got = read(report[0], block, sizeof block)) > 0;) {
        outcome.report.append(block, static_cast<size_t>(got));
    }
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    outcome.files = read_dir(dir);
    std::filesystem::remove_all(dir);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return outcome;
}

}  // namespace child_node
