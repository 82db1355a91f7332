// The host layer on DOS itself: the DOS services (int 21h) and the PC video BIOS (int 10h).
// DOS keeps its own rules on names (any case), read-only files and renames.
//
// The program is a tiny-model .COM: one segment, so a pointer's low 16 bits are its offset
// in DS (and ES, which is the same). DOS moves at most FE00h bytes a call here.
#include <cstdint>
#include <cstring>

#include "platform/host_common.h"

namespace {

constexpr uint16_t kMaxTransfer = 0xFE00;
constexpr uint16_t kDeviceBit = 0x80;      // device information: a character device
constexpr uint16_t kConsoleInBit = 0x01;   // device information: the console's input
constexpr uint16_t kConsoleOutBit = 0x02;  // device information: the console's output
constexpr uint16_t kReadOnlyBit = 0x01;    // file attributes
constexpr uint16_t kDirectoryBit = 0x10;   // file attributes
// The attributes a new file takes from the one it replaces: hidden, system and archive.
constexpr uint16_t kTakenBits = 0x02 | 0x04 | 0x20;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kBadFunction = 1;

uint16_t offset_of(const void* p) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// One DOS call. Returns false when DOS reports an error (carry set); ax then holds its code.
// The error code of the last DOS call that failed.
uint16_t g_dos_error = 0;

bool dos(uint16_t& ax, uint16_t& bx, uint16_t& cx, uint16_t& dx) {
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry) : : "memory");
    if (carry) g_dos_error = ax;
    return !carry;
}

bool dos_call(uint16_t function, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t* result) {
    uint16_t ax = function;
    bool ok = dos(ax, bx, cx, dx);
    if (result != nullptr) *result = ax;
    return ok;
}

// Video BIOS calls, which may not keep BP.
void bios_video(uint16_t& ax, uint16_t& bx, uint16_t& cx, uint16_t& dx) {
    asm volatile("push %%ebp\n\tint $0x10\n\tpop %%ebp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "memory", "cc");
}

// The screen as it was at start-up.
uint8_t g_columns = 80;
uint8_t g_rows = 25;
uint8_t g_page = 0;
uint8_t g_startup_attribute = 0x07;

// The names of the open files, by handle, for the line that names a failure.
constexpr int kNamedHandles = 20;
char g_names[kNamedHandles][13];

void name_handle(int handle, const char* name) {
    if (handle < 0 || handle >= kNamedHandles) return;
    size_t n = strnlen(name, sizeof g_names[handle] - 1);
    memcpy(g_names[handle], name, n);
    g_names[handle][n] = '\0';
}

const char* name_of(int handle) {
    return handle >= 0 && handle < kNamedHandles ? g_names[handle] : "";
}

long attributes_of(const char* name, Failure& failure);

// Notes that a call on name failed with the DOS error code. Returns false, for the caller.
bool failed(Failure& failure, const char* name, uint16_t error = g_dos_error) {
    constexpr uint16_t kPathNotFound = 3;
    constexpr uint16_t kAccessDenied = 5;
    constexpr uint16_t kWriteProtected = 0x13;
    Why why = Why::kRefused;
    if (error == kFileNotFound || error == kPathNotFound) why = Why::kMissing;
    if (error == kWriteProtected) why = Why::kReadOnly;
    if (error == kAccessDenied) {
        Failure unread = no_failure();  // the failure is the call's, whatever the look says
        long attributes = attributes_of(name, unread);
        why = attributes >= 0 && (attributes & kDirectoryBit)  ? Why::kDirectory
              : attributes >= 0 && (attributes & kReadOnlyBit) ? Why::kReadOnly
                                                               : Why::kDenied;
    }
    return note_failure(failure, name, why);
}

// failed, for the file open as handle.
bool failed_on(Failure& failure, int handle) {
    return failed(failure, name_of(handle));
}

// The handle's device information (IOCTL 4400h), or 0 when DOS does not give it.
uint16_t device_info(int handle) {
    uint16_t info = 0;
    uint16_t ax = 0x4400;
    uint16_t bx = static_cast<uint16_t>(handle);
    uint16_t cx = 0;
    if (!dos(ax, bx, cx, info)) return 0;
    return info;
}

bool is_device(int handle) {
    return (device_info(handle) & kDeviceBit) != 0;
}

// Whether the handle is the console device itself, for the given direction: not a file, and
// not another device such as NUL or a printer.
bool is_console(int handle, uint16_t direction_bit) {
    uint16_t info = device_info(handle);
    return (info & kDeviceBit) != 0 && (info & direction_bit) != 0;
}

bool close_handle(int handle) {
    return dos_call(0x3E00, static_cast<uint16_t>(handle), 0, 0, nullptr);
}

// A regular file's handle, or -1: a device that carries one of the program's names is closed
// again.
int file_only(bool ok, uint16_t handle, const char* name, Failure& failure) {
    if (!ok) return failed(failure, name), -1;
    if (is_device(handle)) {
        close_handle(handle);
        return note_failure(failure, name, Why::kNotRegular), -1;
    }
    name_handle(handle, name);
    return handle;
}

constexpr long kNoSuchFile = -1;
constexpr long kCannotTell = -2;

// The file's attributes, kNoSuchFile when there is no such file, or kCannotTell, noted, when
// DOS could not tell.
long attributes_of(const char* name, Failure& failure) {
    constexpr uint16_t kPathNotFound = 3;
    uint16_t ax = 0x4300;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = offset_of(name);
    if (dos(ax, bx, cx, dx)) return cx;
    if (ax == kFileNotFound || ax == kPathNotFound) return kNoSuchFile;
    // Noted here, not through failed: that looks at the attributes itself.
    constexpr uint16_t kAccessDenied = 5;
    note_failure(failure, name, ax == kAccessDenied ? Why::kDenied : Why::kDiskError);
    return kCannotTell;
}

bool delete_file(const char* name) {
    return dos_call(0x4100, 0, 0, offset_of(name), nullptr);
}

// Whether the program may write or delete the file of that name, which may be missing. DOS
// refuses a read-only file, but DOSBox's FAT driver and DOSBox-X let it through, so the
// program keeps the rule itself; attributes that DOS cannot give refuse too.
bool may_change(const char* name, Failure& failure) {
    long attributes = attributes_of(name, failure);
    if (attributes == kCannotTell) return false;
    if (attributes < 0 || (attributes & kReadOnlyBit) == 0) return true;
    return note_failure(failure, name, Why::kReadOnly);
}

bool rename_file(const char* from, const char* to) {
    uint16_t ax = 0x5600;
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(carry)
                 : "d"(offset_of(from)), "D"(offset_of(to))
                 : "memory", "bx", "cx");
    if (carry) g_dos_error = ax;  // as dos() keeps it, for the cause line
    return !carry;
}

// Moves the file position; returns the new one, or -1.
long seek(int handle, uint8_t whence, uint32_t at) {
    uint16_t ax = static_cast<uint16_t>(0x4200 | whence);
    uint16_t bx = static_cast<uint16_t>(handle);
    uint16_t cx = static_cast<uint16_t>(at >> 16);
    uint16_t dx = static_cast<uint16_t>(at & 0xFFFF);
    if (!dos(ax, bx, cx, dx)) return -1;
    return static_cast<long>((static_cast<uint32_t>(dx) << 16) | ax);
}

long read_once(int handle, uint8_t* buf, size_t cap) {
    uint16_t count = cap > kMaxTransfer ? kMaxTransfer : static_cast<uint16_t>(cap);
    uint16_t got = 0;
    if (!dos_call(0x3F00, static_cast<uint16_t>(handle), count, offset_of(buf), &got)) return -1;
    return got;
}

bool write_all(int handle, const uint8_t* buf, size_t n) {
    while (n > 0) {
        uint16_t count = n > kMaxTransfer ? kMaxTransfer : static_cast<uint16_t>(n);
        uint16_t done = 0;
        if (!dos_call(0x4000, static_cast<uint16_t>(handle), count, offset_of(buf), &done)) {
            return false;
        }
        if (done != count) return false;  // a full disk: DOS writes what fits and says no more
        buf += done;
        n -= done;
    }
    return true;
}

// The colours back to normal, as choice 4 puts them, where they went: the console driver,
// through standard output, when that is the console.
void restore_colours() {
    static const uint8_t kNormalColours[] = {0x1B, '[', '0', 'm'};
    if (is_console(1, kConsoleOutBit)) write_all(1, kNormalColours, sizeof kNormalColours);
}

constexpr int kInterruptedStatus = 130;  // as a Unix shell shows a program ended by Ctrl-C
constexpr uint8_t kCtrlC = 0x03;

// Int 23h, which DOS calls at Ctrl-C and Ctrl-Break during its console calls, with every
// register as the program had it: DS = ES = SS = the program's one segment, and the high
// half of ESP still 0. It never returns, so the frame DOS left stays unused.
__attribute__((naked)) void break_entry() {
    asm volatile(
        "movw %cs, %ax\n\t"
        "movw %ax, %ds\n\t"
        "movw %ax, %es\n\t"
        "movzwl %sp, %esp\n\t"
        "calll qursetup_interrupted");
}

}  // namespace

// The time of day, to the hundredth of a second.
unsigned host_temp_seed() {
    uint16_t ax = 0x2C00;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    dos(ax, bx, cx, dx);
    return static_cast<unsigned>(cx) * 6000u + dx;
}

namespace {

// Whether the name is a file that can be replaced: missing, or a file that is not read-only.
bool replaceable(long attributes) {
    return attributes < 0 || (attributes & (kReadOnlyBit | kDirectoryBit)) == 0;
}

// Puts the file from in the place of the file to, which may be missing. DOS has no replacing
// rename: the file of that name is deleted first.
bool replace_file(const char* from, const char* to, Failure& failure) {
    constexpr uint16_t kAccessDenied = 5;
    // Attributes that cannot be read delete nothing: the rename then meets the file there, so
    // the look decides nothing, and its failure is none of the operation's.
    Failure unread = no_failure();
    long attributes = attributes_of(to, unread);
    if (!replaceable(attributes)) return failed(failure, to, kAccessDenied);
    if (attributes >= 0 && !delete_file(to)) return failed(failure, to);
    return rename_file(from, to) || failed(failure, to);
}

// The attribute byte that a new file for name takes from like (see host_create_temp): that of
// the file it replaces, less read-only; a read-only one, or a copy's source, gives none.
uint16_t attributes_taken(const char* name, const char* like) {
    size_t n = strlen(name);
    if (like == nullptr || strlen(like) != n || memcmp(name, like, n) != 0) return 0;
    Failure unread = no_failure();  // attributes not taken are no failure
    long attributes = attributes_of(like, unread);
    if (attributes < 0 || (attributes & (kReadOnlyBit | kDirectoryBit)) != 0) return 0;
    return static_cast<uint16_t>(attributes) & kTakenBits;
}

// Whether the name is a file, asked without noting anything.
bool is_file(const char* name) {
    Failure unread = no_failure();
    return host_look(name, unread) == Look::kPresent;
}

// Copies the program's own directory into path, with its last backslash, and returns its
// length (0 when there is none): DOS 3 and later name the program after the end of its
// environment, "\0\0", and a count.
size_t program_directory(char* path, size_t cap) {
    uint16_t environment = *reinterpret_cast<const volatile uint16_t*>(0x2C);
    char* end = path;
    asm volatile(
        "movw %[environment], %%fs\n\t"
        "xorw %%si, %%si\n"
        "1:\n\t"
        "lodsb %%fs:(%%si), %%al\n\t"
        "orb %%fs:(%%si), %%al\n\t"
        "jnz 1b\n\t"
        "addw $3, %%si\n"
        "2:\n\t"
        "lodsb %%fs:(%%si), %%al\n\t"
        "stosb\n\t"
        "testb %%al, %%al\n\t"
        "loopnz 2b\n\t"
        "movb $0, (%%di)"
        : "+D"(end), "+c"(cap)
        : [environment] "r"(environment)
        : "eax", "esi", "memory", "cc");
    size_t dir = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '\\') dir = i + 1;
    }
    return dir;
}

}  // namespace

// Ctrl-C or Ctrl-Break: the program ends with the colours put back, rather than leave the
// prompt that follows in the menu's colours. Reached through int 23h only.
extern "C" [[noreturn]] __attribute__((used)) void qursetup_interrupted() {
    restore_colours();
    host_exit(kInterruptedStatus);
}

void host_init() {
    uint16_t ax = 0x0F00;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    bios_video(ax, bx, cx, dx);
    g_columns = static_cast<uint8_t>(ax >> 8);
    g_page = static_cast<uint8_t>(bx >> 8);
    // The row count is in the BIOS data area (EGA and later); an older card has 25.
    uint8_t last_row = 0;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:0x84, %0" : "=q"(last_row) : "r"(uint16_t{0x40}));
    g_rows = last_row != 0 ? static_cast<uint8_t>(last_row + 1) : 25;
    ax = 0x0800;
    bx = static_cast<uint16_t>(g_page << 8);
    bios_video(ax, bx, cx, dx);
    g_startup_attribute = static_cast<uint8_t>((ax >> 8) & 0x7F);  // without the blink bit
    // Ctrl-C and Ctrl-Break come to break_entry; DOS puts the old vector back at the exit.
    dos_call(0x2523, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&break_entry)),
             nullptr);
}

StdinKind host_stdin_kind() {
    // At the console one read waits for Enter and gives that line.
    return is_device(0) ? StdinKind::kLine : StdinKind::kFile;
}

long host_read_stdin_raw(uint8_t* buf, size_t cap) {
    long got = read_once(0, buf, cap);
    // A DOS whose console read gives a typed Ctrl-C as a byte, rather than calling int 23h
    // (DOSBox's does), gets the same end through int 23h here.
    if (got > 0 && is_console(0, kConsoleInBit) &&
        memchr(buf, kCtrlC, static_cast<size_t>(got)) != nullptr) {
        asm volatile("int $0x23");
    }
    return got;
}

bool host_stdin_give_back(size_t n) {
    return seek(0, 1, static_cast<uint32_t>(0 - n)) >= 0;
}

bool host_write_stdout(const uint8_t* buf, size_t n) {
    return write_all(1, buf, n);
}

bool host_write_stderr(const uint8_t* buf, size_t n) {
    return write_all(2, buf, n);
}

const char* host_error_text_path() {
    if (is_file("QURERROR.TXT")) return nullptr;
    // Beside the program (the DOS .zip), or in DOC\QURSETUP beside its BIN folder (the
    // FreeDOS package, as FDINST unpacks it).
    static char path[160];
    size_t dir = program_directory(path, 128);
    static const char* const kPlaces[] = {"QURERROR.TXT", "..\\DOC\\QURSETUP\\QURERROR.TXT"};
    for (const char* place : kPlaces) {
        memcpy(path + dir, place, strlen(place) + 1);
        if (is_file(path)) return path;
    }
    return nullptr;
}

const char* host_line_end() {
    return "\r\n";
}

bool host_stdout_is_terminal() {
    return is_device(1);
}

void host_clear_screen() {
    uint16_t ax = 0x0600;  // scroll the window up with a line count of 0: blank it
    uint16_t bx = static_cast<uint16_t>(g_startup_attribute << 8);
    uint16_t cx = 0;
    uint16_t dx = static_cast<uint16_t>(((g_rows - 1) << 8) | (g_columns - 1));
    bios_video(ax, bx, cx, dx);
    ax = 0x0200;  // the cursor to the top-left corner
    bx = static_cast<uint16_t>(g_page << 8);
    dx = 0;
    bios_video(ax, bx, cx, dx);
}

void host_restore_terminal() {
    // The colours are the console driver's, reached through standard output: only when that
    // is the console does it get the bytes, so that a redirected output stays as printed.
    restore_colours();
}

void host_exit(int status) {
    uint16_t ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
    asm volatile("int $0x21" : : "a"(ax));
    __builtin_unreachable();
}

void host_first_argument(int argc, char** argv, char* word, size_t cap) {
    (void)argc;
    (void)argv;
    // The command tail, in the program's segment prefix: its length at 80h, its text from
    // 81h (blanks first, as typed), ended by a carriage return.
    const volatile uint8_t* tail = reinterpret_cast<const volatile uint8_t*>(0x80);
    size_t length = tail[0] < 127 ? tail[0] : 127;
    size_t at = 1;
    while (at <= length && (tail[at] == ' ' || tail[at] == '\t')) ++at;
    size_t n = 0;
    for (; at <= length && n + 1 < cap; ++at, ++n) {
        uint8_t c = tail[at];
        if (c == ' ' || c == '\t' || c == '\r') break;
        word[n] = static_cast<char>(c);
    }
    word[n] = '\0';
    if (n == 2 && word[0] == '/' && word[1] == '?' && cap > 6) memcpy(word, "--help", 7);
}

int host_open_read(const char* name, Failure& failure) {
    uint16_t handle = 0;
    bool ok = dos_call(0x3D40, 0, 0, offset_of(name), &handle);  // read, share with all
    return file_only(ok, handle, name, failure);
}

int host_open_write(const char* name, Failure& failure) {
    if (!may_change(name, failure)) return -1;
    uint16_t handle = 0;
    // Opened for writing, the file keeps its attributes. Only a missing one is created.
    if (dos_call(0x3D41, 0, 0, offset_of(name), &handle)) {
        return file_only(true, handle, name, failure);
    }
    if (handle != kFileNotFound) return failed(failure, name), -1;
    return file_only(dos_call(0x3C00, 0, 0, offset_of(name), &handle), handle, name, failure);
}

long host_file_size(int handle, Failure& failure) {
    long size = seek(handle, 2, 0);
    if (size < 0 || seek(handle, 0, 0) < 0) return failed_on(failure, handle), -1;
    return size;
}

bool host_set_size(int handle, long size, Failure& failure) {
    // A write of 0 bytes makes the file end at the position: cut or grown.
    return host_seek(handle, size, failure) &&
           (dos_call(0x4000, static_cast<uint16_t>(handle), 0, 0, nullptr) ||
            failed_on(failure, handle));
}

bool host_seek(int handle, long offset, Failure& failure) {
    return seek(handle, 0, static_cast<uint32_t>(offset)) == offset || failed_on(failure, handle);
}

long host_read(int handle, uint8_t* buf, size_t cap, Failure& failure) {
    long got = read_once(handle, buf, cap);
    if (got < 0) failed_on(failure, handle);
    return got;
}

bool host_write(int handle, const uint8_t* buf, size_t n, Failure& failure) {
    constexpr uint16_t kShortWrite = 0;  // DOS says nothing when the disk took less
    g_dos_error = kShortWrite;
    if (write_all(handle, buf, n)) return true;
    if (g_dos_error == kShortWrite) return note_failure(failure, name_of(handle), Why::kDiskFull);
    return failed_on(failure, handle);
}

bool host_close(int handle, Failure& failure) {
    return close_handle(handle) || failed_on(failure, handle);
}

Look host_look(const char* name, Failure& failure) {
    long attributes = attributes_of(name, failure);
    if (attributes == kCannotTell) return Look::kUnknown;
    return attributes >= 0 && (attributes & kDirectoryBit) == 0 ? Look::kPresent : Look::kAbsent;
}

bool host_sync(int handle, Failure& failure) {
    uint16_t error = 0;
    if (dos_call(0x6800, static_cast<uint16_t>(handle), 0, 0, &error)) return true;
    // Before DOS 3.3 there is no commit: close writes it out.
    return error == kBadFunction || failed_on(failure, handle);
}

void host_sync_in_background(int handle) {
    // DOS writes its buffers out by itself.
    (void)handle;
}

int host_create_new(const char* temp, const char* name, const char* like, Failure& failure) {
    // DOS files have no owner; the attributes are given at the create. Create new (5Bh) fails
    // on an existing name, so a name of another program's file is never taken; the name is
    // relative, so the file is made in the current directory.
    constexpr uint16_t kFileExists = 0x50;
    uint16_t handle = 0;
    if (dos_call(0x5B00, 0, attributes_taken(name, like), offset_of(temp), &handle)) {
        name_handle(handle, name);
        return handle;
    }
    return handle == kFileExists ? kNameTaken : (failed(failure, name), -1);
}

bool host_commit_temp(const TempFile& temp, const char* name, const char* kept, Failure& failure) {
    (void)kept;  // the rename of host_keep_as left no file under name
    // DOS must not delete or rename an open file, so the handle is closed first.
    bool named = (close_handle(temp.handle) || failed(failure, name)) &&
                 replace_file(temp.name, name, failure);
    if (!named) delete_file(temp.name);
    // A write-back cache (SMARTDRV) would hold the new name's directory sector until later.
    return named && host_sync_directory(failure);
}

void host_discard_temp(const TempFile& temp) {
    close_handle(temp.handle);
    delete_file(temp.name);
}

Kept host_keep_as(const char* name, const char* backup, Failure& failure) {
    // DOS has no links: the file moves, and rename never replaces.
    long attributes = attributes_of(name, failure);
    if (attributes == kCannotTell) return Kept::kFailed;
    // No script to keep, or none that is a file: the usual refusal. The rename ignores
    // read-only, so a read-only script is kept as any other.
    if (attributes < 0 || (attributes & kDirectoryBit) != 0) return Kept::kRefused;
    long backup_attributes = attributes_of(backup, failure);
    if (backup_attributes == kCannotTell) return Kept::kFailed;
    if (backup_attributes >= 0) {
        // An earlier backup stays; a directory of that name is in the way.
        if ((backup_attributes & kDirectoryBit) == 0) return Kept::kRefused;
        note_failure(failure, backup, Why::kDirectory);
        return Kept::kFailed;
    }
    return rename_file(name, backup) ? Kept::kRenamed : (failed(failure, name), Kept::kFailed);
}

bool host_restore(const char* backup, const char* name, Failure& failure) {
    // A directory is no backup of that name; a look that could not tell has noted why.
    long attributes = attributes_of(backup, failure);
    if (attributes < 0 || (attributes & kDirectoryBit) != 0) {
        return note_failure(failure, backup, Why::kMissing);
    }
    return replace_file(backup, name, failure);
}

bool host_take_directory(Failure& failure) {
    // DOS runs one program at a time, and has no owners (see host.h).
    (void)failure;
    return true;
}

bool host_take_back(const char* name) {
    // A file this run made has no read-only attribute. Notes nothing.
    Failure unread = no_failure();
    long attributes = attributes_of(name, unread);
    if (attributes < 0 || (attributes & kDirectoryBit) != 0 || !delete_file(name)) return false;
    dos_call(0x0D00, 0, 0, 0, nullptr);  // as host_sync_directory
    return true;
}

bool host_sync_directory(Failure& failure) {
    // Disk reset writes out every buffer DOS holds, directory sectors included.
    (void)failure;
    dos_call(0x0D00, 0, 0, 0, nullptr);
    return true;
}

void host_remove_leftovers() {
    // Find first (4Eh) and find next (4Fh) fill the disk transfer area; the name is at 1Eh.
    static uint8_t dta[43];
    dos_call(0x1A00, 0, 0, offset_of(dta), nullptr);
    constexpr char kPattern[] = "QUR?????.TMP";
    // Hidden and system ones too: a temporary file takes the attributes of the file it is to
    // replace.
    constexpr uint16_t kHiddenAndSystem = 0x06;
    bool found = dos_call(0x4E00, 0, kHiddenAndSystem, offset_of(kPattern), nullptr);
    for (int n = 0; found && n < 1000; ++n) {
        const char* entry = reinterpret_cast<const char*>(dta + 0x1E);
        if (is_temp_name(entry)) delete_file(entry);
        found = dos_call(0x4F00, 0, 0, 0, nullptr);
    }
}

bool host_delete(const char* name, Failure& failure) {
    return may_change(name, failure) && (delete_file(name) || failed(failure, name));
}
