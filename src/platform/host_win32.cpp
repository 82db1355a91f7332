// The host layer on Windows: the Win32 API, with no C runtime text mode anywhere. Windows
// itself keeps the DOS rules on names (any case), read-only files and renames.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_common.h"
#include "platform/win32_calls.h"

Win32Calls g_win32_calls = {
    .create_file = CreateFileA,
    .read_file = ReadFile,
    .write_file = WriteFile,
    .set_file_pointer = SetFilePointerEx,
    .set_end_of_file = SetEndOfFile,
    .get_file_size = GetFileSizeEx,
    .flush_file_buffers = FlushFileBuffers,
    .get_file_type = GetFileType,
    .close_handle = CloseHandle,
    .move_file = MoveFileExA,
    .create_hard_link = CreateHardLinkA,
    .delete_file = DeleteFileA,
    .get_file_attributes = GetFileAttributesA,
    .find_first_file = FindFirstFileA,
    .find_next_file = FindNextFileA,
    .find_close = FindClose,
    .get_file_information = GetFileInformationByHandle,
    .get_final_path = GetFinalPathNameByHandleW,
    .get_full_path = GetFullPathNameW,
    .create_mutex = CreateMutexA,
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Open files by the small numbers the rest of the program uses.
constexpr int kMaxHandles = 16;
HANDLE g_files[kMaxHandles];

// The console as the video BIOS was: cleared directly, in the colour it had at start-up.
HANDLE g_console = INVALID_HANDLE_VALUE;
WORD g_startup_attribute = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
DWORD g_screen_cells = 0;  // the screen's size, taken at start-up as the video BIOS gives it

// The names of the open files, for the line that names a failure.
char g_names[kMaxHandles][64];

bool is_read_only(const char* name);

// Whether the directory lists an entry of the name, into found.
bool listed(const char* name, WIN32_FIND_DATAA* found) {
    HANDLE search = g_win32_calls.find_first_file(name, found);
    if (search == INVALID_HANDLE_VALUE) return false;
    g_win32_calls.find_close(search);
    return true;
}

// Notes that a call on name failed with the error. Returns false, for the caller to pass on.
bool failed(Failure& failure, const char* name, DWORD error = GetLastError()) {
    // The name as it stands in the directory, where there is one. The directory itself is
    // ".", as on the other hosts, not the name it has in its parent.
    WIN32_FIND_DATAA found;
    bool is_listed = strcmp(name, ".") != 0 && listed(name, &found);
    const char* shown = is_listed ? found.cFileName : name;
    DWORD attributes = g_win32_calls.get_file_attributes(name);
    bool refused =
        attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_INVALID_PARAMETER;
    bool directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    // An entry that is listed but whose attributes are refused (under Wine, a FIFO of the Unix
    // host) is no file, as look_for_file takes it.
    bool device = is_listed && refused;
    Why why = Why::kRefused;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) why = Why::kMissing;
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) why = Why::kDiskFull;
    if (error == ERROR_WRITE_PROTECT) why = Why::kReadOnly;
    if (error == ERROR_ACCESS_DENIED) {
        why = directory ? Why::kDirectory : is_read_only(name) ? Why::kReadOnly : Why::kDenied;
    }
    if (device) why = Why::kNotRegular;
    note_failure(failure, shown, why);
    return false;
}

int add_handle(HANDLE h, const char* name, Failure& failure) {
    if (h == INVALID_HANDLE_VALUE) return failed(failure, name), -1;
    for (int i = 0; i < kMaxHandles; ++i) {
        if (g_files[i] == nullptr) {
            g_files[i] = h;
            snprintf(g_names[i], sizeof g_names[i], "%s", name);
            return i;
        }
    }
    g_win32_calls.close_handle(h);
    return failed(failure, name, ERROR_TOO_MANY_OPEN_FILES), -1;
}

const char* name_of(int handle) {
    return handle >= 0 && handle < kMaxHandles ? g_names[handle] : "";
}

HANDLE handle_of(int handle) {
    return handle >= 0 && handle < kMaxHandles && g_files[handle] ? g_files[handle]
                                                                  : INVALID_HANDLE_VALUE;
}

// Standard output and error are written with the real WriteFile, files through the table.
bool write_all(HANDLE h, const uint8_t* buf, size_t n, decltype(&WriteFile) write = WriteFile) {
    while (n > 0) {
        DWORD chunk = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!write(h, buf, chunk, &done, nullptr) || done == 0) return false;
        buf += done;
        n -= done;
    }
    return true;
}

long read_once(HANDLE h, uint8_t* buf, size_t cap, decltype(&ReadFile) read = ReadFile) {
    DWORD got = 0;
    DWORD want = cap > 0x10000000 ? 0x10000000 : static_cast<DWORD>(cap);
    if (read(h, buf, want, &got, nullptr)) return static_cast<long>(got);
    // The writer of a pipe has gone: that is the end of the input.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool is_read_only(const char* name) {
    DWORD attributes = g_win32_calls.get_file_attributes(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Whether a regular file, or a link to one, is there (see host_look). The attributes of a link
// are its own, so a link is opened, through to what it names: that fails for a link to
// nothing or to a directory.
Look look_for_file(const char* name, Failure& failure) {
    DWORD attributes = g_win32_calls.get_file_attributes(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_INVALID_NAME) {
            return Look::kAbsent;
        }
        // An entry that is listed but whose attributes are refused as an invalid request (under
        // Wine, a FIFO of the Unix host) is there and no file. Any other error leaves the look
        // in doubt, listed or not: a share that fails for a moment lists a file all the same.
        WIN32_FIND_DATAA found;
        if (error == ERROR_INVALID_PARAMETER && listed(name, &found)) return Look::kAbsent;
        failed(failure, name, error);
        return Look::kUnknown;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Look::kAbsent;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Look::kPresent;
    HANDLE h = g_win32_calls.create_file(name, 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Look::kAbsent;
    bool file = g_win32_calls.get_file_type(h) == FILE_TYPE_DISK;
    g_win32_calls.close_handle(h);
    return file ? Look::kPresent : Look::kAbsent;
}

// Whether a file is there: a probe, which notes nothing.
bool exists_as_file(const char* name) {
    Failure unread = no_failure();
    return look_for_file(name, unread) == Look::kPresent;
}

// Whether standard output is the console, and whether what went to it last ended a row.
volatile LONG g_stdout_is_console = 0;
volatile LONG g_row_open = 0;

void restore_console() {
    if (g_console == INVALID_HANDLE_VALUE || !g_stdout_is_console) return;
    DWORD done = 0;
    WriteConsoleA(g_console, "\x1b[0m", 4, &done, nullptr);
    SetConsoleTextAttribute(g_console, g_startup_attribute);
    if (g_row_open) WriteConsoleA(g_console, "\r\n", 2, &done, nullptr);
    g_row_open = 0;
}

BOOL WINAPI on_interruption(DWORD event) {
    (void)event;
    restore_console();
    return FALSE;  // and then end as Windows ends a program for it
}

// Moves from in the place of name, replacing a file of that name in any case, in one step and
// written through. Windows keeps the name of the file it replaces in the case it had.
bool replace_file(const char* from, const char* name, Failure& failure) {
    return g_win32_calls.move_file(from, name,
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           failed(failure, name);
}

}  // namespace

void host_init() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // The screens choose colours with SGR sequences; a console that refuses to interpret them
    // shows them as text, and the program still runs.
    if (GetConsoleMode(out, &mode)) {
        SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    // The console itself, even when standard output goes elsewhere.
    g_console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (g_console != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(g_console, &info)) {
        g_startup_attribute = static_cast<WORD>(info.wAttributes & ~BACKGROUND_INTENSITY);
        g_screen_cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    } else if (g_console != INVALID_HANDLE_VALUE) {
        CloseHandle(g_console);
        g_console = INVALID_HANDLE_VALUE;
    }
    g_stdout_is_console = host_stdout_is_terminal() ? 1 : 0;
    SetConsoleCtrlHandler(on_interruption, TRUE);
}

void host_restore_terminal() {
    restore_console();
}

StdinKind host_stdin_kind() {
    switch (GetFileType(GetStdHandle(STD_INPUT_HANDLE))) {
        case FILE_TYPE_CHAR:
            return StdinKind::kLine;  // the console gives a line at Enter
        case FILE_TYPE_DISK:
            return StdinKind::kFile;
        default:
            return StdinKind::kStream;  // a pipe
    }
}

long host_read_stdin_raw(uint8_t* buf, size_t cap) {
    return read_once(GetStdHandle(STD_INPUT_HANDLE), buf, cap);
}

bool host_stdin_give_back(size_t n) {
    LARGE_INTEGER back = {};
    back.QuadPart = -static_cast<LONGLONG>(n);
    return SetFilePointerEx(GetStdHandle(STD_INPUT_HANDLE), back, nullptr, FILE_CURRENT) != 0;
}

bool host_write_stdout(const uint8_t* buf, size_t n) {
    if (n > 0) g_row_open = buf[n - 1] != '\n' ? 1 : 0;
    return write_all(GetStdHandle(STD_OUTPUT_HANDLE), buf, n);
}

bool host_write_stderr(const uint8_t* buf, size_t n) {
    return write_all(GetStdHandle(STD_ERROR_HANDLE), buf, n);
}

const char* host_error_text_path() {
    if (g_win32_calls.get_file_attributes("QURERROR.TXT") != INVALID_FILE_ATTRIBUTES)
        return nullptr;
    // The .zip keeps it beside the program.
    static char path[MAX_PATH + 16];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    char* slash = strrchr(path, '\\');
    if (slash == nullptr) return nullptr;
    strcpy(slash + 1, "QURERROR.TXT");
    return g_win32_calls.get_file_attributes(path) != INVALID_FILE_ATTRIBUTES ? path : nullptr;
}

const char* host_line_end() {
    return "\r\n";
}

bool host_stdout_is_terminal() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetFileType(out) == FILE_TYPE_CHAR && GetConsoleMode(out, &mode);
}

bool host_stdout_obeys_controls() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Processed output alone acts on a backspace, a bell and a line feed; virtual-terminal
    // processing, which host_init asks for, on escape sequences too.
    constexpr DWORD kActs = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    return GetFileType(out) == FILE_TYPE_CHAR && GetConsoleMode(out, &mode) && (mode & kActs) != 0;
}

void host_clear_screen() {
    if (g_console == INVALID_HANDLE_VALUE) return;
    COORD home = {0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterA(g_console, ' ', g_screen_cells, home, &done);
    FillConsoleOutputAttribute(g_console, g_startup_attribute, g_screen_cells, home, &done);
    SetConsoleCursorPosition(g_console, home);
    g_row_open = 0;
}

void host_exit(int status) {
    std::exit(status);
}

void host_first_argument(int argc, char** argv, char* word, size_t cap) {
    const char* first = argc > 1 && argv[1] != nullptr ? argv[1] : "";
    snprintf(word, cap, "%s", strcmp(first, "/?") == 0 ? "--help" : first);
}

int host_open_read(const char* name, Failure& failure) {
    HANDLE h = g_win32_calls.create_file(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && g_win32_calls.get_file_type(h) != FILE_TYPE_DISK) {
        g_win32_calls.close_handle(h);
        note_failure(failure, name, Why::kNotRegular);
        return -1;
    }
    return add_handle(h, name, failure);
}

int host_open_write(const char* name, Failure& failure) {
    DWORD attributes = g_win32_calls.get_file_attributes(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return add_handle(g_win32_calls.create_file(name, GENERIC_WRITE, kShareAll, nullptr,
                                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                          name, failure);
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        return failed(failure, name, ERROR_ACCESS_DENIED), -1;
    }
    // Opening the file itself keeps it and its attributes; CREATE_ALWAYS would fail on a
    // hidden file.
    return add_handle(g_win32_calls.create_file(name, GENERIC_WRITE, kShareAll, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                      name, failure);
}

long host_file_size(int handle, Failure& failure) {
    LARGE_INTEGER size = {};
    if (!g_win32_calls.get_file_size(handle_of(handle), &size))
        return failed(failure, name_of(handle)), -1;
    if (size.QuadPart > 0x7FFFFFFF)
        return failed(failure, name_of(handle), ERROR_FILE_TOO_LARGE), -1;
    return static_cast<long>(size.QuadPart);
}

bool host_set_size(int handle, long size, Failure& failure) {
    return host_seek(handle, size, failure) &&
           (g_win32_calls.set_end_of_file(handle_of(handle)) != 0 ||
            failed(failure, name_of(handle)));
}

bool host_seek(int handle, long offset, Failure& failure) {
    LARGE_INTEGER at = {};
    at.QuadPart = offset;
    return g_win32_calls.set_file_pointer(handle_of(handle), at, nullptr, FILE_BEGIN) != 0 ||
           failed(failure, name_of(handle));
}

long host_read(int handle, uint8_t* buf, size_t cap, Failure& failure) {
    long got = read_once(handle_of(handle), buf, cap, g_win32_calls.read_file);
    if (got < 0) failed(failure, name_of(handle));
    return got;
}

bool host_write(int handle, const uint8_t* buf, size_t n, Failure& failure) {
    // A write that stops short without an error means the disk took no more.
    SetLastError(ERROR_DISK_FULL);
    return write_all(handle_of(handle), buf, n, g_win32_calls.write_file) ||
           failed(failure, name_of(handle));
}

bool host_close(int handle, Failure& failure) {
    HANDLE h = handle_of(handle);
    if (h == INVALID_HANDLE_VALUE) return false;
    g_files[handle] = nullptr;
    return g_win32_calls.close_handle(h) != 0 || failed(failure, name_of(handle));
}

Look host_look(const char* name, Failure& failure) {
    return look_for_file(name, failure);
}

bool host_sync(int handle, Failure& failure) {
    return g_win32_calls.flush_file_buffers(handle_of(handle)) != 0 ||
           failed(failure, name_of(handle));
}

void host_sync_in_background(int handle) {
    // Windows writes its cache behind by itself.
    (void)handle;
}

namespace {

// The DOS attributes that a new file for name takes from like (see host_create_temp): those
// of the file it replaces, but read-only; a read-only one, or a copy's source, gives none. The
// permissions are the directory's, as on DOS.
DWORD attributes_taken(const char* name, const char* like) {
    constexpr DWORD kTaken = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if (like == nullptr || lstrcmpiA(name, like) != 0 || !exists_as_file(like)) {
        return FILE_ATTRIBUTE_NORMAL;
    }
    DWORD attributes = g_win32_calls.get_file_attributes(like);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) {
        return FILE_ATTRIBUTE_NORMAL;
    }
    return (attributes & kTaken) != 0 ? attributes & kTaken : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

unsigned host_temp_seed() {
    return GetCurrentProcessId();
}

int host_create_new(const char* temp, const char* name, const char* like, Failure& failure) {
    HANDLE h = g_win32_calls.create_file(temp, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                         attributes_taken(name, like), nullptr);
    if (h != INVALID_HANDLE_VALUE) return add_handle(h, name, failure);
    return GetLastError() == ERROR_FILE_EXISTS ? kNameTaken : (failed(failure, name), -1);
}

bool host_commit_temp(const TempFile& temp, const char* name, const char* kept, Failure& failure) {
    // A read-only file is kept by renaming it (host_keep_as): none is left under name.
    (void)kept;
    // Closed first: a file open with another handle cannot be moved on every file system.
    Failure unread = no_failure();  // after a good sync, a failing close loses nothing
    host_close(temp.handle, unread);
    bool writable = !is_read_only(name) || failed(failure, name, ERROR_ACCESS_DENIED);
    bool named = writable && replace_file(temp.name, name, failure);
    if (!named) g_win32_calls.delete_file(temp.name);
    return named;
}

void host_discard_temp(const TempFile& temp) {
    Failure unread = no_failure();
    host_close(temp.handle, unread);
    g_win32_calls.delete_file(temp.name);
}

Kept host_keep_as(const char* name, const char* backup, Failure& failure) {
    // A missing file or a backup already there is the usual refusal, not a failure.
    Look source = look_for_file(name, failure);
    if (source != Look::kPresent) return source == Look::kAbsent ? Kept::kRefused : Kept::kFailed;
    if (g_win32_calls.get_file_attributes(backup) != INVALID_FILE_ATTRIBUTES) {
        Look kept = look_for_file(backup, failure);
        if (kept == Look::kPresent) return Kept::kRefused;
        if (kept == Look::kAbsent) failed(failure, backup, ERROR_ACCESS_DENIED);  // in the way
        return Kept::kFailed;
    }
    // A read-only file moves, as DOS's rename moves it: a move without replacing works on
    // one, where the later replace of a second name would not.
    if (is_read_only(name)) {
        if (g_win32_calls.move_file(name, backup, MOVEFILE_WRITE_THROUGH)) return Kept::kRenamed;
        return failed(failure, name), Kept::kFailed;
    }
    // A hard link never replaces: it fails when the new name exists, in any case.
    if (g_win32_calls.create_hard_link(backup, name, nullptr)) return Kept::kLinked;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        // The name is taken by an entry that shows no attributes: no file, and in the way.
        note_failure(failure, backup, Why::kNotRegular);
        return Kept::kFailed;
    }
    // FAT has no links: the file moves, as on DOS.
    if (g_win32_calls.move_file(name, backup, MOVEFILE_WRITE_THROUGH)) return Kept::kRenamed;
    return failed(failure, name), Kept::kFailed;
}

bool host_restore(const char* backup, const char* name, Failure& failure) {
    DWORD attributes = g_win32_calls.get_file_attributes(name);
    if (look_for_file(backup, failure) != Look::kPresent) {
        return note_failure(failure, backup, Why::kMissing);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        return failed(failure, name, ERROR_ACCESS_DENIED);
    }
    return replace_file(backup, name, failure);
}

bool host_delete(const char* name, Failure& failure) {
    return g_win32_calls.delete_file(name) != 0 ||
           failed(failure, name);  // refuses a read-only file, as DOS does
}

namespace {

// A path of the directory into buf (cap characters), or 0 where it cannot be had.
DWORD final_path(HANDLE dir, wchar_t* buf, DWORD cap, DWORD volume) {
    DWORD n = g_win32_calls.get_final_path(dir, buf, cap, FILE_NAME_NORMALIZED | volume);
    return n < cap ? n : 0;
}

// The open directory's path for the name of its lock, folded into 32 bits (FNV-1a), its ASCII
// letters in one case as DOS names go (a case-insensitive file system keeps the spelling the
// path was opened by). It is the path the system finds for the directory itself, whatever
// drive letter, mount folder or link led the run to it: through its volume's GUID where the
// volume has one, so that two letters of one volume give one name, otherwise through the drive
// letter the system gives it; where the system can give neither, the current directory's full
// path as this run reached it. 0 where no path can be had.
uint32_t lock_path_hash(HANDLE dir) {
    wchar_t path[1024];
    DWORD n = final_path(dir, path, 1024, VOLUME_NAME_GUID);
    if (n == 0) n = final_path(dir, path, 1024, VOLUME_NAME_DOS);
    if (n == 0) {
        n = g_win32_calls.get_full_path(L".", 1024, path, nullptr);
        if (n >= 1024) n = 0;
    }
    uint32_t hash = 2166136261u;
    for (DWORD i = 0; i < n; ++i) {
        wchar_t c = path[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        hash = (hash ^ static_cast<uint16_t>(c)) * 16777619u;
    }
    return n == 0 ? 0 : hash;
}

}  // namespace

bool host_take_directory(Failure& failure) {
    // The directory's identity: its volume and file index. The handle asks for no access that
    // a share mode governs, so it stands in the way of nothing, not of this run's own work.
    HANDLE dir = g_win32_calls.create_file(".", FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return failed(failure, ".");
    BY_HANDLE_FILE_INFORMATION info;
    bool known = g_win32_calls.get_file_information(dir, &info) != 0;
    DWORD error = GetLastError();
    uint32_t path = known ? lock_path_hash(dir) : 0;
    g_win32_calls.close_handle(dir);
    if (!known) return failed(failure, ".", error);
    // A lock the system drops with the process, however it ends, for every session of the
    // machine. (A share mode on the directory itself would stand in the way of this run's own
    // renames into it and of its own scans.) The handle is kept for the run. The directory's
    // path goes into the name too: file systems without serials or file indexes of their own
    // (Wine's view of each Unix mount, whose roots share one inode number) give two
    // directories the same identity.
    char name[80];
    snprintf(name, sizeof name, "Global\\qursetup-%08lx-%08lx%08lx-%08lx",
             static_cast<unsigned long>(info.dwVolumeSerialNumber),
             static_cast<unsigned long>(info.nFileIndexHigh),
             static_cast<unsigned long>(info.nFileIndexLow), static_cast<unsigned long>(path));
    HANDLE lock = g_win32_calls.create_mutex(nullptr, FALSE, name);
    error = GetLastError();
    if (lock != nullptr && error != ERROR_ALREADY_EXISTS) return true;
    // Taken by another run, or by another user's run that this one may not even open.
    if (lock != nullptr || error == ERROR_ACCESS_DENIED) {
        note_failure(failure, ".", Why::kInUse);
        return false;
    }
    return failed(failure, ".", error);
}

bool host_take_back(const char* name) {
    // The file this run made has no read-only attribute; the delete is written through.
    return exists_as_file(name) && g_win32_calls.delete_file(name) != 0;
}

bool host_sync_directory(Failure& failure) {
    (void)failure;
    // The directory changes were written through (MOVEFILE_WRITE_THROUGH), and NTFS keeps its
    // directories in its journal.
    return true;
}

void host_remove_leftovers() {
    WIN32_FIND_DATAA found;
    HANDLE search = g_win32_calls.find_first_file("QUR?????.TMP", &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_temp_name(found.cFileName)) {
            g_win32_calls.delete_file(found.cFileName);
        }
    } while (g_win32_calls.find_next_file(search, &found));
    g_win32_calls.find_close(search);
}
