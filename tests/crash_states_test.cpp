// The crash-state explorer. A whole run of a file operation (a save, an install, an uninstall)
// goes through the host's call table, and each call is recorded by what it does to the disk:
// the writes and truncations of an inode, and the changes to the directory's names. Then for
// every point at which the power could fail, every state that the disk may hold is built and
// checked.
//
// The model of the disk, the usual pessimistic one for POSIX file systems:
//  - each file's writes and truncations reach the disk in order, as a prefix;
//  - the directory's changes (a name made or linked, renamed, removed) reach it in order, as a
//    prefix of their own, whatever the files' data did;
//  - an fsync of a file makes its writes and truncations made before the call durable, an
//    fsync of the directory its changes made before the call; nothing else does: a file's
//    sync does not make its name durable, nor a close or a rename a file's data;
//  - a write may be cut at a 512-byte boundary of the file inside it, so a write within one
//    sector is there whole or not at all; but a write that overwrites bytes of the file and
//    also reaches past its end may be cut at any byte: it changes the file's size, and only an
//    overwrite that keeps the size is whole within its sector;
//  - a file that grows by a write or a truncation is filled with zeros up to it.
// A crash after the first T recorded calls leaves, for each stream (the directory and each
// inode), any prefix from what its last sync before T covered to all its ops before T.
//
// The invariants on every crash state:
//  - no loss: QUR.CFG loads as the old settings or the new ones; the node's own start script
//    is under START.BAT or OLDSTART.BAT; the node's module list (or its text copy) is under
//    3RDPARTY.DAT or QURPARTY.DAT;
//  - recoverable: uninstall, run on the state, brings back the node's own START.BAT and
//    3RDPARTY.DAT; after a crash during the editor's save, saving the new settings again
//    stores them and loses nothing else;
//  - durable: a crash right after the operation returned leaves its final state, whichever of
//    the ops since the last syncs reached the disk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "child_node.h"
#include "config/config.h"
#include "frontend/console.h"
#include "install/install.h"
#include "platform/host.h"
#include "platform/posix_calls.h"
#include "reference.h"

namespace {

using child_node::Files;
using Names = std::map<std::string, size_t>;  // name -> inode

const PosixCalls kReal = g_posix_calls;

// Every entry of the call table that changes the disk has a recorder below; a new one needs
// one too, or what it does would be missing from every crash state. The entries that only
// look (getxattr, fgetxattr, stat, lstat, fstat, fcntl, lseek, geteuid, readlink and the
// directory reads) stay the real calls: read, too, for the record is of what reaches the disk;
// fchown, fchmod and fsetxattr, for the model holds bytes and names, not owners, modes and
// attributes; and the calls of the run's lock, its identity and its seed, which change no file.
static_assert(sizeof(PosixCalls) == 39 * sizeof(void*),
              "a new entry of the call table needs its recorder in the crash-state explorer");

// ---- The record of a run ----

enum class OpKind : uint8_t { kWrite, kTruncate, kName, kUnlink, kRename, kFileSync, kDirSync };

// How a name came to an inode: a new file's name, or link(2).
enum class Via : uint8_t { kCreate, kLink };

struct Op {
    OpKind kind = OpKind::kWrite;
    size_t inode = 0;  // kWrite, kTruncate, kName, kFileSync
    size_t at = 0;     // kWrite: the offset; kTruncate: the length; syncs: the ops covered
    std::string name;  // kName, kUnlink, kRename (from)
    std::string to;    // kRename
    std::string data;  // kWrite
    Via via = Via::kCreate;
};

Op file_op(OpKind kind, size_t inode, size_t at, std::string data = "") {
    Op op;
    op.kind = kind;
    op.inode = inode;
    op.at = at;
    op.data = std::move(data);
    return op;
}

Op dir_op(OpKind kind, std::string name, std::string to = "", size_t inode = 0,
          Via via = Via::kCreate) {
    Op op;
    op.kind = kind;
    op.name = std::move(name);
    op.to = std::move(to);
    op.inode = inode;
    op.via = via;
    return op;
}

bool is_dir_op(const Op& op) {
    return op.kind == OpKind::kName || op.kind == OpKind::kUnlink || op.kind == OpKind::kRename;
}
bool is_file_op(const Op& op) {
    return op.kind == OpKind::kWrite || op.kind == OpKind::kTruncate;
}

struct Recording {
    Names initial;  // the directory before the run
    std::vector<Op> ops;
    std::vector<std::string> faults;  // calls the recorder could not follow
};

// The recorder, in the child that runs the operation. The host may sync a large copy from a
// thread of its own, so every change is made under the lock.
struct Recorder {
    std::mutex lock;
    Recording rec;
    std::map<ino_t, size_t> inode_of;  // st_ino -> the model's inode
    std::map<int, size_t> file_fds;
    std::set<int> dir_fds;
    std::map<size_t, size_t> file_ops;  // ops made so far on each inode
    size_t dir_ops = 0;
    size_t next_inode = 1;
    int report_fd = -1;
};
Recorder g_rec;

void add_op(Op op) {
    if (is_file_op(op)) ++g_rec.file_ops[op.inode];
    if (is_dir_op(op)) ++g_rec.dir_ops;
    g_rec.rec.ops.push_back(std::move(op));
}

// The model's inode for a file the run opened; a fresh one for a file it made.
size_t inode_for(const struct stat& st, bool made) {
    if (made || !g_rec.inode_of.count(st.st_ino)) {
        if (!made) g_rec.rec.faults.push_back("an inode not there at the start and not made");
        g_rec.inode_of[st.st_ino] = g_rec.next_inode++;
    }
    return g_rec.inode_of[st.st_ino];
}

size_t inode_of_fd(int fd) {
    auto it = g_rec.file_fds.find(fd);
    if (it != g_rec.file_fds.end()) return it->second;
    g_rec.rec.faults.push_back("a call on a descriptor not opened through the table");
    return 0;
}

void check_name(const char* path) {
    if (strchr(path, '/') != nullptr) g_rec.rec.faults.push_back(std::string("a path: ") + path);
}

int rec_open(const char* path, int flags, mode_t mode) {
    struct stat before;
    bool existed = lstat(path, &before) == 0;
    int fd = kReal.open(path, flags, mode);
    if (fd < 0) return fd;
    int saved = errno;
    struct stat st;
    fstat(fd, &st);
    std::lock_guard<std::mutex> hold(g_rec.lock);
    if (S_ISDIR(st.st_mode)) {
        g_rec.dir_fds.insert(fd);
    } else {
        check_name(path);
        size_t inode = inode_for(st, !existed);
        g_rec.file_fds[fd] = inode;
        if (!existed) {
            add_op(dir_op(OpKind::kName, path, "", inode, Via::kCreate));
        }
        if (existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
            add_op(file_op(OpKind::kTruncate, inode, 0));
        }
    }
    errno = saved;
    return fd;
}

ssize_t rec_write(int fd, const void* buf, size_t n) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    ssize_t done = kReal.write(fd, buf, n);
    if (done <= 0) return done;
    int saved = errno;
    std::lock_guard<std::mutex> hold(g_rec.lock);
    add_op(file_op(OpKind::kWrite, inode_of_fd(fd), static_cast<size_t>(at),
                   std::string(static_cast<const char*>(buf), static_cast<size_t>(done))));
    errno = saved;
    return done;
}

int rec_ftruncate(int fd, off_t length) {
    int result = kReal.ftruncate(fd, length);
    if (result != 0) return result;
    std::lock_guard<std::mutex> hold(g_rec.lock);
    add_op(file_op(OpKind::kTruncate, inode_of_fd(fd), static_cast<size_t>(length)));
    return result;
}

// A sync covers what was made before it started; it counts from when it returns.
int rec_fsync(int fd) {
    Op sync;
    {
        std::lock_guard<std::mutex> hold(g_rec.lock);
        struct stat st;
        bool dir = g_rec.dir_fds.count(fd) ||
                   (!g_rec.file_fds.count(fd) && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode));
        if (dir) {
            sync = file_op(OpKind::kDirSync, 0, g_rec.dir_ops);
        } else {
            size_t inode = inode_of_fd(fd);
            sync = file_op(OpKind::kFileSync, inode, g_rec.file_ops[inode]);
        }
    }
    int result = kReal.fsync(fd);
    if (result != 0) return result;
    std::lock_guard<std::mutex> hold(g_rec.lock);
    add_op(sync);
    return result;
}

int rec_close(int fd) {
    int result = kReal.close(fd);
    int saved = errno;
    std::lock_guard<std::mutex> hold(g_rec.lock);
    g_rec.file_fds.erase(fd);
    g_rec.dir_fds.erase(fd);
    errno = saved;
    return result;
}

int record_rename(int result, const char* from, const char* to) {
    if (result != 0) return result;
    std::lock_guard<std::mutex> hold(g_rec.lock);
    check_name(from);
    check_name(to);
    add_op(dir_op(OpKind::kRename, from, to));
    return result;
}
int rec_rename(const char* from, const char* to) {
    return record_rename(kReal.rename(from, to), from, to);
}
int rec_rename_noreplace(const char* from, const char* to) {
    return record_rename(kReal.rename_noreplace(from, to), from, to);
}

int record_name(int result, size_t inode, const char* to, Via via) {
    if (result != 0) return result;
    std::lock_guard<std::mutex> hold(g_rec.lock);
    check_name(to);
    add_op(dir_op(OpKind::kName, to, "", inode, via));
    return result;
}

size_t inode_of_name(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    std::lock_guard<std::mutex> hold(g_rec.lock);
    return inode_for(st, false);
}

int rec_link(const char* from, const char* to) {
    size_t inode = inode_of_name(from);
    return record_name(kReal.link(from, to), inode, to, Via::kLink);
}

int rec_unlink(const char* path) {
    int result = kReal.unlink(path);
    if (result != 0) return result;
    std::lock_guard<std::mutex> hold(g_rec.lock);
    check_name(path);
    add_op(dir_op(OpKind::kUnlink, path));
    return result;
}

// The record goes to the parent as lines of counts and lengths, each string's bytes after its
// length.
void put_string(std::string& out, const std::string& s) {
    out += std::to_string(s.size()) + " " + s;
}

void send_record() {
    std::lock_guard<std::mutex> hold(g_rec.lock);
    const Recording& rec = g_rec.rec;
    std::string out;
    out += std::to_string(rec.initial.size()) + "\n";
    for (const auto& [name, inode] : rec.initial) {
        put_string(out, name);
        out += ' ';
        out += std::to_string(inode);
        out += '\n';
    }
    out += std::to_string(rec.ops.size()) + "\n";
    for (const Op& op : rec.ops) {
        out += std::to_string(static_cast<int>(op.kind)) + " " + std::to_string(op.inode) + " " +
               std::to_string(op.at) + " " + std::to_string(static_cast<int>(op.via)) + " ";
        put_string(out, op.name);
        out += " ";
        put_string(out, op.to);
        out += " ";
        put_string(out, op.data);
        out += "\n";
    }
    out += std::to_string(rec.faults.size()) + "\n";
    for (const std::string& fault : rec.faults) {
        put_string(out, fault);
        out += "\n";
    }
    const char* at = out.data();
    size_t left = out.size();
    while (left > 0) {
        ssize_t done = write(g_rec.report_fd, at, left);
        if (done <= 0) _exit(99);
        at += done;
        left -= static_cast<size_t>(done);
    }
}

struct Reader {
    const std::string& in;
    size_t pos = 0;
    size_t number() {
        size_t end = 0;
        size_t value = static_cast<size_t>(std::stoull(in.substr(pos, 24), &end));
        pos += end + 1;
        return value;
    }
    std::string string() {
        size_t n = number();
        std::string s = in.substr(pos, n);
        pos += n + 1;
        return s;
    }
};

Recording parse_record(const std::string& in) {
    Reader r{in};
    Recording rec;
    for (size_t n = r.number(); n > 0; --n) {
        std::string name = r.string();
        rec.initial[name] = r.number();
    }
    for (size_t n = r.number(); n > 0; --n) {
        Op op;
        op.kind = static_cast<OpKind>(r.number());
        op.inode = r.number();
        op.at = r.number();
        op.via = static_cast<Via>(r.number());
        op.name = r.string();
        op.to = r.string();
        op.data = r.string();
        rec.ops.push_back(std::move(op));
    }
    for (size_t n = r.number(); n > 0; --n) rec.faults.push_back(r.string());
    return rec;
}

// ---- Running an operation in a child ----

// Whether this process is a child that runs an operation. Its heap is the parent's, states
// of megabytes included: a leak check of that at each child's exit would be the explorer's
// whole run time, and find nothing of the child's own.
bool g_in_child = false;

}  // namespace

// Asked by the leak checker, where the tests are built with one, before it looks.
extern "C" int __lsan_is_turned_off() {
    return g_in_child ? 1 : 0;
}

namespace {

// A run in a child: exited_zero when its status is 0.
struct ChildRun {
    bool exited_zero = false;
    std::string out;  // standard output
    Files files;      // the directory afterwards
    std::string report;
};

void start_recording(int report_fd) {
    g_rec.report_fd = report_fd;
    DIR* dir = opendir(".");
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        if (entry->d_name[0] == '.' || lstat(entry->d_name, &st) != 0) continue;
        g_rec.rec.initial[entry->d_name] = inode_for(st, !g_rec.inode_of.count(st.st_ino));
    }
    closedir(dir);
    atexit(send_record);       // the program ends through exit, on success and on error
    PosixCalls calls = kReal;  // entries the recorder does not know stay the real ones
    calls.open = rec_open;
    calls.write = rec_write;
    calls.fsync = rec_fsync;
    calls.close = rec_close;
    calls.ftruncate = rec_ftruncate;
    calls.rename = rec_rename;
    calls.rename_noreplace = rec_rename_noreplace;
    calls.link = rec_link;
    calls.unlink = rec_unlink;
    g_posix_calls = calls;
}

// Runs operation in a child process on a scratch directory made of start, recording its file
// calls when asked to, with the real ones otherwise.
ChildRun run_in_child(const Files& start, const std::function<void()>& operation, bool record) {
    child_node::Outcome child = child_node::run("qursetup-crash", start, [&](int report_fd) {
        g_in_child = true;
        g_posix_calls = kReal;
        if (record) start_recording(report_fd);
        operation();
        end_program();
    });
    return {child.status == 0, child.out, child.files, child.report};
}

// ---- The model: the states a crash may leave ----

constexpr size_t kDirectory = 0;  // the directory's stream; inodes count from 1
constexpr size_t kSector = 512;

// What of a stream is on the disk: its first `whole` ops, and of the next one, a write, the
// bytes up to the file offset `cut_at` (0: none of it).
struct Cut {
    size_t whole = 0;
    size_t cut_at = 0;
};

struct Model {
    const Recording& rec;
    const Files& start;
    std::map<size_t, std::vector<size_t>> streams;  // each stream's ops, by index
    std::map<size_t, std::string> label;            // a name for each inode, to print
};

Model make_model(const Recording& rec, const Files& start) {
    Model m{rec, start, {}, {}};
    m.streams[kDirectory];
    for (const auto& [name, inode] : rec.initial) m.label[inode] = name;
    for (size_t i = 0; i < rec.ops.size(); ++i) {
        const Op& op = rec.ops[i];
        if (is_dir_op(op)) m.streams[kDirectory].push_back(i);
        if (is_file_op(op)) m.streams[op.inode].push_back(i);
        if (op.kind == OpKind::kName && !m.label.count(op.inode)) m.label[op.inode] = op.name;
        if (op.inode != 0 && !m.label.count(op.inode)) {
            m.label[op.inode] = "unnamed " + std::to_string(op.inode);
        }
    }
    return m;
}

void apply_write(std::string& bytes, const Op& op, size_t end) {
    if (bytes.size() == op.at) {  // the common case, a file written from start to end
        bytes.append(op.data, 0, end - op.at);
        return;
    }
    if (bytes.size() < end) bytes.resize(end, '\0');
    bytes.replace(op.at, end - op.at, op.data, 0, end - op.at);
}

std::string inode_bytes(const Model& m, size_t inode, Cut cut) {
    std::string bytes;
    for (const auto& [name, id] : m.rec.initial) {
        if (id == inode) bytes = m.start.at(name);
    }
    auto it = m.streams.find(inode);
    if (it == m.streams.end()) return bytes;
    const std::vector<size_t>& ops = it->second;
    for (size_t i = 0; i < cut.whole; ++i) {
        const Op& op = m.rec.ops[ops[i]];
        if (op.kind == OpKind::kTruncate) bytes.resize(op.at, '\0');
        if (op.kind == OpKind::kWrite) apply_write(bytes, op, op.at + op.data.size());
    }
    if (cut.cut_at != 0) apply_write(bytes, m.rec.ops[ops[cut.whole]], cut.cut_at);
    return bytes;
}

Names names_after(const Model& m, size_t whole) {
    Names names = m.rec.initial;
    const std::vector<size_t>& ops = m.streams.at(kDirectory);
    for (size_t i = 0; i < whole; ++i) {
        const Op& op = m.rec.ops[ops[i]];
        if (op.kind == OpKind::kName) names[op.name] = op.inode;
        if (op.kind == OpKind::kUnlink) names.erase(op.name);
        if (op.kind == OpKind::kRename && op.name != op.to && names.count(op.name)) {
            names[op.to] = names[op.name];
            names.erase(op.name);
        }
    }
    return names;
}

// The size of an inode's file after the first `whole` ops of its stream.
size_t size_after(const Model& m, size_t inode, size_t whole) {
    size_t size = 0;
    for (const auto& [name, id] : m.rec.initial) {
        if (id == inode) size = m.start.at(name).size();
    }
    auto it = m.streams.find(inode);
    if (it == m.streams.end()) return size;
    for (size_t i = 0; i < whole; ++i) {
        const Op& op = m.rec.ops[it->second[i]];
        if (op.kind == OpKind::kTruncate) size = op.at;
        if (op.kind == OpKind::kWrite) size = std::max(size, op.at + op.data.size());
    }
    return size;
}

// The prefixes a stream may have on the disk, from what its syncs covered to all it was given;
// with a cap, that many of them, evenly spread, the first and the last among them.
std::vector<Cut> stream_choices(const Model& m, size_t stream, size_t durable, size_t issued,
                                size_t cap) {
    std::vector<Cut> all;
    const std::vector<size_t>& ops = m.streams.at(stream);
    size_t size = stream == kDirectory ? 0 : size_after(m, stream, durable);
    for (size_t p = durable; p <= issued; ++p) {
        all.push_back({p, 0});
        if (p == issued) continue;
        const Op& op = m.rec.ops[ops[p]];
        if (op.kind == OpKind::kTruncate) size = op.at;
        if (op.kind != OpKind::kWrite) continue;
        size_t end = op.at + op.data.size();
        bool straddles = op.at < size && end > size;
        size_t step = straddles ? 1 : kSector;
        for (size_t b = (op.at / step + 1) * step; b < end; b += step) all.push_back({p, b});
        size = std::max(size, end);
    }
    if (cap == 0 || all.size() <= cap) return all;
    std::vector<Cut> some;
    for (size_t i = 0; i < cap; ++i) some.push_back(all[i * (all.size() - 1) / (cap - 1)]);
    return some;
}

// A state that a crash may leave: the names on the disk, and what of each stream is there.
struct CrashState {
    size_t point = 0;  // after this many recorded ops
    Cut dir;
    Names names;
    std::map<size_t, Cut> files;  // each named inode's
};

// Calls seen with every state a crash after the first `point` ops may leave. Returns the
// count of states built.
size_t for_each_state_at(const Model& m, size_t point, size_t cap,
                         const std::function<void(const CrashState&)>& seen) {
    std::map<size_t, size_t> issued;
    std::map<size_t, size_t> durable;
    for (size_t i = 0; i < point; ++i) {
        const Op& op = m.rec.ops[i];
        if (is_dir_op(op)) ++issued[kDirectory];
        if (is_file_op(op)) ++issued[op.inode];
        if (op.kind == OpKind::kDirSync) durable[kDirectory] = std::max(durable[kDirectory], op.at);
        if (op.kind == OpKind::kFileSync) durable[op.inode] = std::max(durable[op.inode], op.at);
    }
    size_t built = 0;
    for (Cut dir : stream_choices(m, kDirectory, durable[kDirectory], issued[kDirectory], cap)) {
        CrashState state{point, dir, names_after(m, dir.whole), {}};
        std::vector<std::pair<size_t, std::vector<Cut>>> choices;
        for (const auto& [name, inode] : state.names) {
            if (state.files.count(inode)) continue;
            state.files[inode] = Cut{};
            if (m.streams.count(inode)) {
                choices.push_back(
                    {inode, stream_choices(m, inode, durable[inode], issued[inode], cap)});
            }
        }
        // Every combination of the named inodes' choices, as an odometer.
        std::vector<size_t> pick(choices.size(), 0);
        for (bool more = true; more; ++built) {
            for (size_t f = 0; f < choices.size(); ++f) {
                state.files[choices[f].first] = choices[f].second[pick[f]];
            }
            seen(state);
            more = false;
            for (size_t f = 0; f < choices.size() && !more; ++f) {
                more = ++pick[f] < choices[f].second.size();
                if (!more) pick[f] = 0;
            }
        }
    }
    return built;
}

Files files_of(const Model& m, const CrashState& state) {
    Files files;
    for (const auto& [name, inode] : state.names) {
        files[name] = inode_bytes(m, inode, state.files.at(inode));
    }
    return files;
}

// The directory after every op, all of it on the disk.
Files final_state(const Model& m) {
    Files files;
    for (const auto& [name, inode] : names_after(m, m.streams.at(kDirectory).size())) {
        files[name] =
            inode_bytes(m, inode, {m.streams.count(inode) ? m.streams.at(inode).size() : 0, 0});
    }
    return files;
}

// ---- Printing what was found ----

std::string shown(const std::string& bytes, size_t most) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += c == '\r'              ? "\\r"
               : c == '\n'            ? "\\n"
               : (c >= 32 && c < 127) ? std::string(1, static_cast<char>(c))
                                      : hex;
    }
    return bytes.size() > most ? out + "..." : out;
}

std::string describe_files(const Files& files) {
    std::string out;
    for (const auto& [name, bytes] : files) {
        out += "    " + name + ": " + std::to_string(bytes.size()) + " bytes \"" +
               shown(bytes, 32) + "\"\n";
    }
    return out.empty() ? "    (no files)\n" : out;
}

std::string describe_op(const Model& m, size_t i) {
    const Op& op = m.rec.ops[i];
    std::string file = op.inode ? m.label.at(op.inode) : "";
    static const char* const kVia[] = {"new file", "link"};
    switch (op.kind) {
        case OpKind::kWrite:
            return "write " + file + " " + std::to_string(op.data.size()) + " bytes at " +
                   std::to_string(op.at);
        case OpKind::kTruncate:
            return "truncate " + file + " to " + std::to_string(op.at);
        case OpKind::kName:
            return "name " + op.name + (file == op.name ? "" : " for " + file) + " (" +
                   kVia[static_cast<int>(op.via)] + ")";
        case OpKind::kUnlink:
            return "unlink " + op.name;
        case OpKind::kRename:
            return "rename " + op.name + " -> " + op.to;
        case OpKind::kFileSync:
            return "fsync " + file + " (its first " + std::to_string(op.at) + " ops)";
        case OpKind::kDirSync:
            return "fsync directory (its first " + std::to_string(op.at) + " ops)";
    }
    return "?";
}

std::string describe_log(const Model& m) {
    std::string out = "  the recorded ops:\n";
    for (size_t i = 0; i < m.rec.ops.size(); ++i) {
        out += "    #" + std::to_string(i + 1) + " " + describe_op(m, i) + "\n";
    }
    return out;
}

std::string describe_cut(const Model& m, size_t stream, Cut cut) {
    auto it = m.streams.find(stream);
    if (it == m.streams.end() || it->second.empty()) return "";
    const std::vector<size_t>& ops = it->second;
    std::string list;
    for (size_t i = 0; i < cut.whole; ++i) {
        list += (list.empty() ? "#" : " #") + std::to_string(ops[i] + 1);
    }
    if (cut.cut_at) {
        list += (list.empty() ? "#" : ", and #") + std::to_string(ops[cut.whole] + 1) +
                " up to offset " + std::to_string(cut.cut_at);
    }
    return "    " + (stream == kDirectory ? std::string("directory") : m.label.at(stream)) + ": " +
           std::to_string(cut.whole) + " of " + std::to_string(ops.size()) + " ops" +
           (list.empty() ? "" : " (" + list + ")") + "\n";
}

std::string describe_cuts(const Model& m, const CrashState& state) {
    std::string out = describe_cut(m, kDirectory, state.dir);
    for (const auto& [inode, cut] : state.files) out += describe_cut(m, inode, cut);
    return out;
}

// ---- The invariants ----

enum class Invariant { kNoLoss, kRecoverable, kDurable };
const char* const kInvariantNames[] = {"no loss", "recoverable", "durable"};

struct Finding {
    Invariant invariant;
    std::string why;
    std::string text;  // the crash point, the ops on the disk and the state
};

// What a run starts from and what it must keep.
struct Expect {
    std::string old_settings;  // the 94-byte record a load yields
    std::string new_settings;
    std::string own_script;  // empty: the node has no start script of its own
    std::string own_list;
    bool editor_save = false;
    // The node had no QUR.CFG: a state without one is the old state, and so is the file made
    // but not yet written, which loads as the zero record.
    bool settings_were_missing = false;
};

// The 94-byte record that load_config makes of these stored bytes, from a zero record.
std::string loaded_settings(const std::string& stored) {
    uint8_t bytes[kRecordSize] = {};
    decode_stored(reinterpret_cast<const uint8_t*>(stored.data()),
                  std::min(stored.size(), kStoredMaxSize), bytes);
    return std::string(reinterpret_cast<const char*>(bytes), kRecordSize);
}

// The file that the program takes for the DOS name: the exact name, otherwise the first in
// byte order of those equal to it in any case.
const std::string* find(const Files& files, const std::string& name) {
    auto it = files.find(name);
    if (it != files.end()) return &it->second;
    for (const auto& [entry, bytes] : files) {
        bool same = entry.size() == name.size() &&
                    std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
                        return toupper(static_cast<unsigned char>(a)) ==
                               toupper(static_cast<unsigned char>(b));
                    });
        if (same) return &bytes;
    }
    return nullptr;
}

bool holds(const Files& files, const std::string& name, const std::string& bytes) {
    const std::string* got = find(files, name);
    return got != nullptr && *got == bytes;
}

std::vector<std::string> lost(const Files& state, const Expect& e) {
    std::vector<std::string> why;
    const std::string* cfg = find(state, kConfigFileName);
    if (cfg == nullptr) {
        if (!e.settings_were_missing) why.push_back("QUR.CFG is missing");
    } else if (loaded_settings(*cfg) != e.old_settings && loaded_settings(*cfg) != e.new_settings) {
        why.push_back("QUR.CFG (" + std::to_string(cfg->size()) +
                      " bytes) loads as neither the old settings nor the new ones");
    }
    if (!e.own_script.empty() && !holds(state, kStartScriptName, e.own_script) &&
        !holds(state, kOldStartName, e.own_script)) {
        why.push_back("the node's own start script is under neither START.BAT nor OLDSTART.BAT");
    }
    if (!holds(state, kModuleListName, e.own_list) && !holds(state, kMasterCopyName, e.own_list)) {
        why.push_back("the module list is under neither 3RDPARTY.DAT nor QURPARTY.DAT");
    }
    return why;
}

std::string ended_with(const ChildRun& run) {
    if (!run.exited_zero) return " (it did not end normally)";
    return run.out.empty() ? "" : " (it showed \"" + shown(run.out, 60) + "\")";
}

// As the menu does: a failure ends the run in the file error.
void uninstall() {
    report_file_error(uninstall_rotation());
}

ConfigRecord g_redo_settings;  // what the editor's save is done again with

void save_again() {
    report_file_error(save_config(g_redo_settings));
}

std::vector<std::string> unrecoverable(const Files& state, const Expect& e) {
    std::vector<std::string> why;
    ChildRun undo = run_in_child(state, uninstall, false);
    if (!e.own_script.empty() && !holds(undo.files, kStartScriptName, e.own_script)) {
        why.push_back("uninstall does not bring back the node's own START.BAT" + ended_with(undo));
    }
    if (!holds(undo.files, kModuleListName, e.own_list)) {
        why.push_back("uninstall does not bring back the node's 3RDPARTY.DAT" + ended_with(undo));
    }
    if (!e.editor_save) return why;
    g_redo_settings = record_from_bytes(reinterpret_cast<const uint8_t*>(e.new_settings.data()));
    ChildRun redo = run_in_child(state, save_again, false);
    const std::string* cfg = find(redo.files, kConfigFileName);
    if (cfg == nullptr || loaded_settings(*cfg) != e.new_settings) {
        why.push_back("saving the new settings again does not store them" + ended_with(redo));
    }
    for (const auto& [name, bytes] : state) {
        if (name != kConfigFileName && !holds(redo.files, name, bytes)) {
            why.push_back("saving the settings again loses " + name);
        }
    }
    return why;
}

struct Exploration {
    size_t crash_points = 0;
    size_t built = 0;   // states built, before the duplicates go
    size_t states = 0;  // distinct states checked
    size_t losing = 0;  // distinct states that lose something
    size_t unrecoverable = 0;
    size_t final_points = 0;  // distinct states of a crash right after the operation returned
    size_t not_final = 0;     // of them, those that are not its final state
    std::vector<Finding> findings;
    std::string log;  // the recorded ops, for the reader of a finding
};

// How much of a large run is explored: at most `cap` choices for a stream at a crash point,
// and of a run of writes to one file, only every `stride`-th point between them.
struct Bounds {
    size_t cap = 0;  // 0: all
    size_t stride = 1;
};

bool skipped_point(const Recording& rec, size_t point, Bounds bounds) {
    if (bounds.stride <= 1 || point == 0 || point >= rec.ops.size()) return false;
    const Op& before = rec.ops[point - 1];
    const Op& after = rec.ops[point];
    return before.kind == OpKind::kWrite && after.kind == OpKind::kWrite &&
           before.inode == after.inode && point % bounds.stride != 0;
}

std::string state_text(const Model& m, const CrashState& state, const Files& files) {
    std::string after = state.point == 0 ? "before the first op"
                                         : "after op #" + std::to_string(state.point) + " (" +
                                               describe_op(m, state.point - 1) + ")";
    return "  crash " + after + "; on the disk:\n" + describe_cuts(m, state) + "  the state:\n" +
           describe_files(files);
}

// How a state differs from the final one, name by name.
std::string differences(const Files& state, const Files& full) {
    std::string out;
    auto add = [&](const std::string& text) { out += (out.empty() ? "" : "; ") + text; };
    for (const auto& [name, bytes] : full) {
        const std::string* got = find(state, name);
        if (got == nullptr) {
            add(name + " is missing");
        } else if (got->size() != bytes.size()) {
            add(name + " holds " + std::to_string(got->size()) + " bytes, not the final " +
                std::to_string(bytes.size()));
        } else if (*got != bytes) {
            add(name + " holds other bytes than the final ones");
        }
    }
    for (const auto& [name, bytes] : state) {
        if (!full.count(name)) add(name + " is there, but not in the final state");
    }
    return "a crash after the operation returned does not leave its final state: " + out;
}

// A state by its names, sizes and hashes: the states of a large run are too large to keep, and
// to build again and again. Each inode's bytes under a cut are hashed once.
using StateKey = std::map<std::string, std::pair<size_t, size_t>>;
using Hashes = std::map<std::tuple<size_t, size_t, size_t>, std::pair<size_t, size_t>>;

std::pair<size_t, size_t> size_and_hash(const std::string& bytes) {
    return {bytes.size(), std::hash<std::string>()(bytes)};
}

StateKey key_of(const Model& m, const CrashState& state, Hashes& hashes) {
    StateKey key;
    for (const auto& [name, inode] : state.names) {
        Cut cut = state.files.at(inode);
        auto at = std::make_tuple(inode, cut.whole, cut.cut_at);
        if (!hashes.count(at)) hashes[at] = size_and_hash(inode_bytes(m, inode, cut));
        key[name] = hashes[at];
    }
    return key;
}

StateKey key_of(const Files& files) {
    StateKey key;
    for (const auto& [name, bytes] : files) key[name] = size_and_hash(bytes);
    return key;
}

Exploration explore(const Recording& rec, const Files& start, const Expect& e, Bounds bounds) {
    Model m = make_model(rec, start);
    Exploration x;
    x.log = describe_log(m);
    Files full = final_state(m);
    StateKey full_key = key_of(full);
    Hashes hashes;
    std::set<StateKey> seen;
    std::set<StateKey> final_seen;
    size_t end = rec.ops.size();
    for (size_t point = 0; point <= end; ++point) {
        if (skipped_point(rec, point, bounds)) continue;
        ++x.crash_points;
        x.built += for_each_state_at(m, point, bounds.cap, [&](const CrashState& state) {
            StateKey key = key_of(m, state, hashes);
            // A crash right after the operation returned must leave its final state.
            if (point == end && final_seen.insert(key).second) {
                ++x.final_points;
                if (key != full_key) {
                    ++x.not_final;
                    Files files = files_of(m, state);
                    x.findings.push_back({Invariant::kDurable, differences(files, full),
                                          state_text(m, state, files) + "  the final state:\n" +
                                              describe_files(full)});
                }
            }
            if (!seen.insert(key).second) return;
            Files files = files_of(m, state);
            std::vector<std::string> why_lost = lost(files, e);
            std::vector<std::string> why_stuck = unrecoverable(files, e);
            x.losing += !why_lost.empty();
            x.unrecoverable += !why_stuck.empty();
            for (const std::string& why : why_lost) {
                x.findings.push_back({Invariant::kNoLoss, why, state_text(m, state, files)});
            }
            for (const std::string& why : why_stuck) {
                x.findings.push_back({Invariant::kRecoverable, why, state_text(m, state, files)});
            }
        });
    }
    x.states = seen.size();
    return x;
}

std::string summary(const std::string& name, const Exploration& x) {
    return name + ": " + std::to_string(x.crash_points) + " crash points, " +
           std::to_string(x.built) + " states built, " + std::to_string(x.states) + " distinct; " +
           std::to_string(x.losing) + " lose something, " + std::to_string(x.unrecoverable) +
           " cannot be repaired; of " + std::to_string(x.final_points) +
           " states after the operation returned, " + std::to_string(x.not_final) +
           " are not its final state";
}

// The findings grouped by what broke, each group with its count and its first state.
std::vector<std::string> grouped(const Exploration& x) {
    std::vector<std::string> order;
    std::map<std::string, std::pair<size_t, std::string>> groups;
    for (const Finding& f : x.findings) {
        std::string head =
            std::string(kInvariantNames[static_cast<int>(f.invariant)]) + ": " + f.why;
        if (!groups.count(head)) {
            order.push_back(head);
            groups[head] = {0, f.text};
        }
        ++groups[head].first;
    }
    std::vector<std::string> out;
    for (const std::string& head : order) {
        out.push_back(head + "\n  in " + std::to_string(groups[head].first) +
                      " state(s); the first:\n" + groups[head].second);
    }
    return out;
}

// ---- The nodes and the runs ----

using reference::kHostStartScript;
using reference::kModuleList;
using reference::kOurStartScript;

// Settings with every word nonzero, so that an empty or a zeroed file shows as a loss. The
// start command holds a line feed, stored as carriage return and line feed.
ConfigRecord test_settings() {
    ConfigRecord r = {};
    r.carried_1 = 0x1234;
    r.carried_2 = 0x5678;
    r.carried_3 = 0x9abc;
    r.day_delay = 3;
    r.carried_4 = 0xdef0;
    r.igm_amount = 4;
    r.random_circulation = 1;
    memcpy(r.start_command, "lord.exe /n%1\n", 14);
    return r;
}

void change_settings(ConfigRecord& r) {
    r.day_delay = 77;
    r.random_circulation = 0;
}

// A change whose stored form is a byte longer (a Day Delay of 10 is stored as 0D 0A 00), so
// that the save first grows the file.
void change_settings_longer(ConfigRecord& r) {
    change_settings(r);
    r.day_delay = 10;
}

std::string stored(const ConfigRecord& r) {
    uint8_t out[kStoredMaxSize];
    return std::string(reinterpret_cast<const char*>(out), encode_stored(r, out));
}

std::string record_bytes(const ConfigRecord& r) {
    uint8_t bytes[kRecordSize];
    record_to_bytes(r, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), kRecordSize);
}

Files fresh_node() {
    return {{"QUR.CFG", stored(test_settings())},
            {"START.BAT", kHostStartScript},
            {"3RDPARTY.DAT", kModuleList}};
}

Files installed_node() {
    return {{"QUR.CFG", stored(test_settings())},
            {"START.BAT", kOurStartScript},
            {"OLDSTART.BAT", kHostStartScript},
            {"3RDPARTY.DAT", "rotated since\r\n"},
            {"QURPARTY.DAT", kModuleList}};
}

// The nodes with their names in lower case, as a sysop's tools may leave them: only a scan of
// the directory finds them, and a new file under the upper-case name replaces the old entry.
Files lower_case(const Files& node) {
    Files lower;
    for (const auto& [name, bytes] : node) {
        std::string low = name;
        for (char& c : low) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        lower[low] = bytes;
    }
    return lower;
}

Files lower_case_fresh_node() {
    return lower_case(fresh_node());
}

Files lower_case_installed_node() {
    return lower_case(installed_node());
}

// A module list of a little over 9 MiB, past the copy's 8 MiB step of syncing behind it. Its
// lines end in carriage return and line feed, so its text copy holds the same bytes.
Files large_list_node() {
    static const std::string list = [] {
        std::string s;
        s.reserve((9u << 20) + 8192);
        char line[96];
        for (unsigned i = 0; s.size() < (9u << 20) + 4096; ++i) {
            int n =
                snprintf(line, sizeof line, "IGMS\\M%06u.EXE %.*s\r\n", i, static_cast<int>(i % 60),
                         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
            s.append(line, static_cast<size_t>(n));
        }
        return s;
    }();
    Files node = fresh_node();
    node["3RDPARTY.DAT"] = list;
    return node;
}

void edit_and_save() {
    ConfigRecord record = {};
    report_file_error(load_config(record));
    change_settings(record);
    report_file_error(save_config(record));
}

void edit_and_save_longer() {
    ConfigRecord record = {};
    report_file_error(load_config(record));
    change_settings_longer(record);
    report_file_error(save_config(record));
}

// The editor's save after QUR.CFG vanished while the editor was open: the save makes it anew,
// from the zero record that an empty file loads as.
Files node_without_settings() {
    Files node = fresh_node();
    node.erase("QUR.CFG");
    return node;
}

void save_anew() {
    ConfigRecord record = {};
    change_settings(record);
    report_file_error(save_config(record));
}

void load_and_install() {
    ConfigRecord record = {};
    report_file_error(load_config(record));
    report_file_error(install_rotation(record));
}

void install_then_uninstall() {
    load_and_install();
    uninstall();
}

Expect expect_for(const Files& start, bool editor_save, void (*change)(ConfigRecord&)) {
    Expect e;
    const std::string* cfg = find(start, "QUR.CFG");
    e.old_settings = loaded_settings(cfg ? *cfg : "");
    e.settings_were_missing = cfg == nullptr;
    ConfigRecord changed =
        record_from_bytes(reinterpret_cast<const uint8_t*>(e.old_settings.data()));
    change(changed);
    e.new_settings = editor_save ? record_bytes(changed) : e.old_settings;
    const std::string* old_start = find(start, "OLDSTART.BAT");
    const std::string* script = old_start ? old_start : find(start, "START.BAT");
    e.own_script = script ? *script : "";
    const std::string* master = find(start, "QURPARTY.DAT");
    e.own_list = master ? *master : *find(start, "3RDPARTY.DAT");
    e.editor_save = editor_save;
    return e;
}

struct CrashRun {
    std::string name;
    Files (*start)();
    void (*operation)();
    bool editor_save = false;
    bool makes_copy = false;  // the master copy is made: its naming must show in the calls
    Bounds bounds;
    void (*change)(ConfigRecord&) = change_settings;  // what the editor's save changed
};

void PrintTo(const CrashRun& run, std::ostream* os) {
    *os << run.name;
}

std::vector<CrashRun> runs() {
    const Bounds every = {0, 1};
    const Bounds large = {3, 16};
    return {
        {"EditorSave", fresh_node, edit_and_save, true, false, every},
        {"EditorSaveThatGrows", fresh_node, edit_and_save_longer, true, false, every,
         change_settings_longer},
        {"EditorSaveThatCreates", node_without_settings, save_anew, true, false, every},
        {"Uninstall", installed_node, uninstall, false, false, every},
        {"UninstallLowerCase", lower_case_installed_node, uninstall, false, false, every},
        {"FirstInstall", fresh_node, load_and_install, false, true, every},
        {"FirstInstallLowerCase", lower_case_fresh_node, load_and_install, false, true, every},
        {"Reinstall", installed_node, load_and_install, false, false, every},
        {"ReinstallLowerCase", lower_case_installed_node, load_and_install, false, false, every},
        {"InstallThenUninstall", fresh_node, install_then_uninstall, false, true, every},
        {"LargeListInstall", large_list_node, load_and_install, false, true, large},
    };
}

// Whether the run named its copy the one way there is: a file of its own temporary name,
// made anew, then renamed to the copy's name.
void expect_named_copy(const Recording& rec) {
    long made = 0;
    long renamed = 0;
    for (const Op& op : rec.ops) {
        bool temp = is_temp_name(op.name.c_str());
        made += op.kind == OpKind::kName && op.via == Via::kCreate && temp;
        renamed += op.kind == OpKind::kRename && temp && op.to == kMasterCopyName;
    }
    EXPECT_GT(made, 0) << "no temporary file was made under a name of its own";
    EXPECT_GT(renamed, 0) << "no temporary file was renamed to the master copy";
}

// Bounds on the work, so that a change that multiplies the states shows here first.
constexpr size_t kMostStates = 2000;
constexpr size_t kMostBuilt = 20000;
constexpr size_t kGroupsShown = 8;

struct Recorded {
    ChildRun run;
    Recording rec;
};

Recorded record_run(const Files& start, const std::function<void()>& operation) {
    Recorded r;
    r.run = run_in_child(start, operation, true);
    if (!r.run.report.empty()) r.rec = parse_record(r.run.report);
    return r;
}

class CrashStates : public ::testing::TestWithParam<CrashRun> {};

TEST_P(CrashStates, EveryCrashStateKeepsTheNodeWhole) {
    const CrashRun& run = GetParam();
    const Files start = run.start();
    Recorded r = record_run(start, run.operation);
    ASSERT_TRUE(r.run.exited_zero);
    ASSERT_NE(r.run.report, "") << "the run sent no record";
    ASSERT_EQ(r.run.out, "") << "the operation did not do its work";
    ASSERT_EQ(r.rec.faults, std::vector<std::string>{}) << "the recorder lost track";
    // The record must tell the whole story: played in full, it gives the real directory.
    Model m = make_model(r.rec, start);
    ASSERT_TRUE(final_state(m) == r.run.files) << "a file call went around the recorder";
    if (run.makes_copy) expect_named_copy(r.rec);

    Exploration x =
        explore(r.rec, start, expect_for(start, run.editor_save, run.change), run.bounds);
    printf("%s\n", summary(run.name, x).c_str());
    EXPECT_LE(x.states, kMostStates);
    EXPECT_LE(x.built, kMostBuilt);
    EXPECT_GT(x.states, 1u);
    std::vector<std::string> groups = grouped(x);
    for (size_t i = 0; i < groups.size() && i < kGroupsShown; ++i) ADD_FAILURE() << groups[i];
    if (!groups.empty()) {
        ADD_FAILURE() << summary(run.name, x) << "\n  " << std::min(groups.size(), kGroupsShown)
                      << " of " << groups.size() << " kinds of fault shown above\n"
                      << x.log;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashStates, ::testing::ValuesIn(runs()),
                         [](const auto& p) { return p.param.name; });

// Saves of the new settings made by hand through the call table, to show what the explorer
// tells apart. The first truncates QUR.CFG, then writes it, and syncs nothing: a crash between
// the two leaves an empty file. The second writes over the old bytes, cuts the file to the
// stored length and syncs it: the record lies in the first sector, so a crash leaves the old
// settings or the new ones.
std::string new_stored_settings() {
    ConfigRecord changed = test_settings();
    change_settings(changed);
    return stored(changed);
}

void truncate_then_write_save() {
    std::string bytes = new_stored_settings();
    int fd = g_posix_calls.open(kConfigFileName, O_WRONLY | O_TRUNC, 0);
    if (fd < 0 ||
        g_posix_calls.write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        _exit(97);
    }
    g_posix_calls.close(fd);
}

void in_place_synced_save() {
    std::string bytes = new_stored_settings();
    int fd = g_posix_calls.open(kConfigFileName, O_WRONLY, 0);
    if (fd < 0 ||
        g_posix_calls.write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        g_posix_calls.ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ||
        g_posix_calls.fsync(fd) != 0) {
        _exit(97);
    }
    g_posix_calls.close(fd);
}

Exploration explore_save(void (*save)()) {
    const Files start = fresh_node();
    Recorded r = record_run(start, save);
    EXPECT_TRUE(r.run.exited_zero);
    EXPECT_NE(r.run.report, "") << "the run sent no record";
    return explore(r.rec, start, expect_for(start, true, change_settings), {});
}

TEST(CrashExplorer, FindsTheEmptySettingsOfATruncateThenWriteSave) {
    Exploration x = explore_save(truncate_then_write_save);
    printf("%s\n", summary("A truncate-then-write save", x).c_str());
    bool empty_settings_lost = false;
    for (const Finding& f : x.findings) {
        empty_settings_lost =
            empty_settings_lost || (f.invariant == Invariant::kNoLoss &&
                                    f.text.find("QUR.CFG: 0 bytes") != std::string::npos);
    }
    EXPECT_TRUE(empty_settings_lost) << summary("A truncate-then-write save", x) << "\n" << x.log;
    EXPECT_EQ(x.states, 3u) << "the old settings, the empty file and the new settings";
    EXPECT_EQ(x.losing, 1u) << "the empty file";
    EXPECT_EQ(x.unrecoverable, 0u) << "saving again stores the new settings";
    EXPECT_EQ(x.not_final, 2u) << "after the save: the old settings, or the empty file";
}

TEST(CrashExplorer, FindsNothingInASyncedInPlaceSave) {
    Exploration x = explore_save(in_place_synced_save);
    printf("%s\n", summary("A synced in-place save", x).c_str());
    EXPECT_EQ(x.states, 2u) << "the old settings and the new ones";
    EXPECT_EQ(x.final_points, 1u);
    for (const std::string& group : grouped(x)) ADD_FAILURE() << group;
}

// The model keeps a file's size with its bytes, but a file system may write a grown size after
// later bytes of the file. A save whose stored form grows must therefore have the grown length
// on the disk before it writes over the record: its grow is a write past the old end, then a
// sync of QUR.CFG, and only then the write from the start.
TEST(CrashExplorer, AGrowingSaveSyncsTheGrownLengthBeforeItWritesOverTheRecord) {
    const Files start = fresh_node();
    Recorded r = record_run(start, edit_and_save_longer);
    ASSERT_TRUE(r.run.exited_zero);
    ASSERT_NE(r.run.report, "") << "the run sent no record";
    const size_t old_size = start.at("QUR.CFG").size();
    const size_t cfg = r.rec.initial.at("QUR.CFG");
    long grown = -1;
    long synced = -1;
    long overwritten = -1;
    for (size_t i = 0; i < r.rec.ops.size(); ++i) {
        const Op& op = r.rec.ops[i];
        if (op.inode != cfg) continue;
        long at = static_cast<long>(i);
        if (op.kind == OpKind::kWrite && op.at == old_size && grown < 0) grown = at;
        if (op.kind == OpKind::kFileSync && grown >= 0 && synced < 0) synced = at;
        if (op.kind == OpKind::kWrite && op.at == 0 && overwritten < 0) overwritten = at;
    }
    ASSERT_GE(grown, 0) << "QUR.CFG is never grown past its old end";
    ASSERT_GE(overwritten, 0) << "the record is never written";
    EXPECT_LT(grown, overwritten) << "the record is written before the file is grown";
    ASSERT_GE(synced, 0) << "the grown length is never synced";
    EXPECT_LT(synced, overwritten) << "the record is written before the grown length is synced";
}

}  // namespace
