// Runs the built qursetup in a scratch directory with scripted standard input, and reads back
// the exact bytes it wrote to standard output and to its files.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"

enum class Input { kPipe, kFile };
enum class Output { kPipe, kFile, kDevFull, kClosedPipe };

struct RunResult {
    std::string out;      // what reached standard output (empty for /dev/full and a closed pipe)
    std::string err;      // what reached standard error
    bool exited = false;  // ended by itself, not by a signal
    int status = -1;
};

// Runs qursetup in dir without a controlling terminal. A run that takes more than a few
// seconds is killed, so a hang fails the test instead of stalling it.
// With file_size_limit, files it writes cannot grow past that many bytes (RLIMIT_FSIZE).
// With wrapper, a shell command line, the program runs through it: "$0" in it stands for
// the program, and "$0" "$@" for the program and its arguments, under Wine too.
RunResult run_qursetup(const std::string& dir, const std::string& input, Input in = Input::kPipe,
                       Output out = Output::kPipe, size_t file_size_limit = 0,
                       const std::string& wrapper = "", const std::vector<std::string>& args = {});

// A run fed step by step: wait for a prompt, change the directory, type the next line.
class Session {
   public:
    explicit Session(const std::string& dir);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void send(const std::string& input);
    // Reads output until all of it so far ends with text; false when the output ended first.
    bool wait_for(const std::string& text);
    // Kills the program where it stands.
    void kill();
    pid_t pid() const {
        return pid_;
    }
    // Ends the input, then collects the rest of the output and the exit.
    RunResult end();

   private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string out_;
    std::chrono::steady_clock::time_point deadline_;
};

// A fresh directory for each test, removed afterwards.
class ScratchTest : public ::testing::Test {
   public:
    void SetUp() override;
    void TearDown() override;

    void put(const std::string& name, const std::string& bytes);
    std::string get(const std::string& name) const;
    bool has(const std::string& name) const;
    std::vector<std::string> names() const;  // sorted
    std::string path(const std::string& name) const;
    RunResult run(const std::string& input, Input in = Input::kPipe, Output out = Output::kPipe) {
        return run_qursetup(dir_, input, in, out);
    }

   protected:
    std::string dir_;
};

// A scratch account of the tests that run as root (useradd, with a group of its own name),
// made where it is missing and never removed: tests in other processes may be using it, or
// making it, at the same moment. Returns "" with its ids in uid and gid, or why there is none.
std::string scratch_account(const std::string& name, uid_t* uid, gid_t* gid);

// A scratch group (groupadd) with at least the scratch accounts members as its members, made and
// kept as scratch_account's accounts are. Returns "" with its id in gid, or why there is none.
std::string scratch_group(const std::string& name, const std::vector<std::string>& members,
                          gid_t* gid);

// The Wine loader that runs the Windows program exe in the process it starts.
std::string wine_loader(const std::string& exe);

// The text with every line feed as carriage return and line feed, as the console writes it.
std::string crlf(const std::string& text);

// The host's own line end, which ends the program's lines outside the console dialogue (the
// version, the usage, the line on standard error): carriage return and line feed from the
// Windows program (QURSETUP_EXE naming an .exe), a line feed from a POSIX one.
std::string program_line_end();

// One pass of the main menu up to its prompt, as bytes on standard output, with the notice
// row's text: by default the one for a directory that holds QUR.CFG alone.
std::string menu_screen(const std::string& notice = "");
// What follows the choice once it has been read. Defined here, so that it is built before the
// globals of any file that includes this one.
inline const std::string kNormalColour = "\x1b[0m";
// The file error message as bytes on standard output.
std::string file_error_screen();

// The settings record built by hand, shared with the unit tests.
using reference::record_bytes;
using reference::Settings;
using reference::stored_form;
