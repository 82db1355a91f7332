// The host layer on Windows: the Win32 API, with no C runtime text mode anywhere. Windows
// itself keeps the DOS rules on names (any case), read-only files and renames.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Open files by the small numbers the rest of the program uses.
constexpr int kMaxHandles = 16;
HANDLE g_files[kMaxHandles];

// The console as the video BIOS was: cleared directly, in the colour it had at start-up.
HANDLE g_console = INVALID_HANDLE_VALUE;
WORD g_startup_attribute = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
DWORD g_screen_cells = 0;  // the screen's size, taken at start-up as the video BIOS gives it

// The temporary file of host_create_temp, by name.
char g_temp_name[16] = "";

int add_handle(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return -1;
    for (int i = 0; i < kMaxHandles; ++i) {
        if (g_files[i] == nullptr) {
            g_files[i] = h;
            return i;
        }
    }
    CloseHandle(h);
    return -1;
}

HANDLE handle_of(int handle) {
    return handle >= 0 && handle < kMaxHandles && g_files[handle] ? g_files[handle]
                                                                  : INVALID_HANDLE_VALUE;
}

bool write_all(HANDLE h, const uint8_t* buf, size_t n) {
    while (n > 0) {
        DWORD chunk = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(h, buf, chunk, &done, nullptr) || done == 0) return false;
        buf += done;
        n -= done;
    }
    return true;
}

long read_once(HANDLE h, uint8_t* buf, size_t cap) {
    DWORD got = 0;
    DWORD want = cap > 0x10000000 ? 0x10000000 : static_cast<DWORD>(cap);
    if (ReadFile(h, buf, want, &got, nullptr)) return static_cast<long>(got);
    // The writer of a pipe has gone: that is the end of the input.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool is_read_only(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A regular file, or a link to one. The attributes of a link are its own, so a link is
// opened, through to what it names: that fails for a link to nothing or to a directory.
bool exists_as_file(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    HANDLE h = CreateFileA(name, 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool file = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return file;
}

}  // namespace

namespace {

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

long host_read_stdin(uint8_t* buf, size_t cap) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD type = GetFileType(in);
    if (type == FILE_TYPE_CHAR) return read_once(in, buf, cap);  // the console gives a line
    if (type == FILE_TYPE_DISK) {
        // A file: read a block, then give back what lies past the first line.
        LARGE_INTEGER start = {};
        LARGE_INTEGER zero = {};
        if (!SetFilePointerEx(in, zero, &start, FILE_CURRENT)) return -1;
        long got = read_once(in, buf, cap);
        if (got <= 0) return got;
        const void* lf = memchr(buf, '\n', static_cast<size_t>(got));
        if (lf == nullptr) return got;
        long line = static_cast<long>(static_cast<const uint8_t*>(lf) - buf) + 1;
        LARGE_INTEGER next = {};
        next.QuadPart = start.QuadPart + line;
        if (line < got) SetFilePointerEx(in, next, nullptr, FILE_BEGIN);
        return line;
    }
    // A pipe cannot give bytes back, so take one at a time up to the line feed.
    size_t count = 0;
    while (count < cap) {
        long got = read_once(in, buf + count, 1);
        if (got < 0) return count > 0 ? static_cast<long>(count) : -1;
        if (got == 0) break;
        if (buf[count++] == '\n') break;
    }
    return static_cast<long>(count);
}

bool host_write_stdout(const uint8_t* buf, size_t n) {
    if (n > 0) g_row_open = buf[n - 1] != '\n' ? 1 : 0;
    return write_all(GetStdHandle(STD_OUTPUT_HANDLE), buf, n);
}

bool host_stdout_is_terminal() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetFileType(out) == FILE_TYPE_CHAR && GetConsoleMode(out, &mode);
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

int host_open_read(const char* name) {
    HANDLE h = CreateFileA(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return -1;
    }
    return add_handle(h);
}

int host_open_write(const char* name) {
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return add_handle(CreateFileA(name, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return -1;
    // Truncating keeps the file and its attributes; CREATE_ALWAYS would fail on a hidden file.
    return add_handle(CreateFileA(name, GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

long host_read(int handle, uint8_t* buf, size_t cap) {
    return read_once(handle_of(handle), buf, cap);
}

bool host_write(int handle, const uint8_t* buf, size_t n) {
    return write_all(handle_of(handle), buf, n);
}

bool host_close(int handle) {
    HANDLE h = handle_of(handle);
    if (h == INVALID_HANDLE_VALUE) return false;
    g_files[handle] = nullptr;
    return CloseHandle(h) != 0;
}

bool host_exists(const char* name) {
    return exists_as_file(name);
}

void host_exists_all(const char* const* names, size_t n, bool* found) {
    for (size_t i = 0; i < n; ++i) found[i] = host_exists(names[i]);
}

bool host_sync(int handle) {
    return FlushFileBuffers(handle_of(handle)) != 0;
}

void host_write_behind(int handle) {
    // Windows writes its cache behind by itself.
    (void)handle;
}

int host_create_temp() {
    static unsigned serial = GetCurrentProcessId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        snprintf(g_temp_name, sizeof g_temp_name, "QUR%05u.TMP", serial++ % 100000);
        HANDLE h = CreateFileA(g_temp_name, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return add_handle(h);
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    g_temp_name[0] = '\0';
    return -1;
}

bool host_commit_temp(int handle, const char* name) {
    (void)handle;
    if (g_temp_name[0] == '\0' || is_read_only(name)) return false;
    if (!MoveFileExA(g_temp_name, name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return false;
    }
    g_temp_name[0] = '\0';
    return true;
}

void host_discard_temp(int handle) {
    (void)handle;
    if (g_temp_name[0] != '\0') DeleteFileA(g_temp_name);
    g_temp_name[0] = '\0';
}

bool host_rename(const char* from, const char* to) {
    // MoveFile never replaces: it fails when the new name exists, in any case.
    return exists_as_file(from) && MoveFileA(from, to) != 0;
}

bool host_delete(const char* name) {
    return DeleteFileA(name) != 0;  // refuses a read-only file, as DOS does
}
