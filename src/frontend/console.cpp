#include "frontend/console.h"

#include <cstring>

#include "build_info.h"
#include "frontend/input.h"
#include "platform/host.h"
#include "text/dos_text.h"

namespace {

constexpr size_t kOutputBufferSize = 512;
constexpr const char* kFileErrorMessage = "Error opening file! READ QURERROR.TXT!\n\n";

// How the program ends, for the script that ran it: a job done or left (choice 4, the end of
// input), or the file error, after which the job was not done.
constexpr int kStatusDone = 0;
constexpr int kStatusFileError = 1;

// Console output: encoded bytes waiting to be written. At a terminal every print is written out
// at once; otherwise output collects until the buffer is full or the program waits for input.
uint8_t g_output[kOutputBufferSize];
size_t g_output_len = 0;
bool g_unit_buffered = false;
bool g_output_failed = false;  // once a write fails, later output is dropped

// Standard input as both inputs see it: once its end or a Ctrl-Z has been seen, every later
// read by either input finds the end.
bool g_stdin_ended = false;

// As the host spells the program's file: QURSETUP on DOS.
constexpr char kProgramName[] = QURSETUP_PROGRAM_NAME;

const char* why_text(Why why) {
    switch (why) {
        case Why::kMissing:
            return "no such file";
        case Why::kReadOnly:
            return "read-only";
        case Why::kDiskFull:
            return "disk full";
        case Why::kDenied:
            return "permission denied";
        case Why::kDirectory:
            return "is a directory";
        case Why::kNotRegular:
            return "not a regular file";
        case Why::kDiskError:
            return "disk error";
        case Why::kLink:
            return "a link, which is not followed here";
        case Why::kOtherLinks:
            return "has other links, which are not followed here";
        case Why::kInUse:
            return "locked by another program";
        case Why::kNotOwner:
            return "cannot run as the directory's owner";
        case Why::kTooMany:
            return "too many open files";
        case Why::kNoAccount:
            return "its owner has no account";
        case Why::kPrivileged:
            return "started set-id or with capabilities, which it refuses";
        case Why::kRefused:
            break;
    }
    return "refused";
}

// Appends text to the line, as much as fits.
void append(char* line, size_t cap, size_t* len, const char* text) {
    if (*len >= cap) return;
    size_t n = strnlen(text, cap - *len);
    memcpy(line + *len, text, n);
    *len += n;
}

// The line that names the failed file, "qursetup: FILE: WHAT", with where QURERROR.TXT is when
// the current directory has none. Nothing when no file call noted a failure.
void print_cause_line(const Failure& cause) {
    if (cause.name[0] == '\0') return;
    char line[256];
    size_t len = 0;
    const char* parts[] = {kProgramName, ": ", cause.name, ": ", why_text(cause.why)};
    // Two bytes are kept for the line end, however long the parts are.
    constexpr size_t kRoom = sizeof line - 2;
    for (const char* part : parts) append(line, kRoom, &len, part);
    if (const char* help = host_error_text_path()) {
        append(line, kRoom, &len, " (QURERROR.TXT is ");
        append(line, kRoom, &len, help);
        append(line, kRoom, &len, ")");
    }
    // Not part of the console dialogue: the line ends as the host's own lines do, so that a
    // log reader on POSIX gets no stray carriage return.
    append(line, sizeof line, &len, host_line_end());
    host_write_stderr(reinterpret_cast<const uint8_t*>(line), len);
}

size_t refill_from_stdin(uint8_t* buf, size_t cap) {
    while (!g_stdin_ended) {
        long got = host_read_stdin_line(buf, cap);
        if (got <= 0) {
            g_stdin_ended = true;
            break;
        }
        // A read that held only carriage returns delivers nothing; take the next one.
        size_t kept = dos_text_decode(buf, static_cast<size_t>(got), buf, &g_stdin_ended);
        if (kept > 0) return kept;
    }
    return 0;
}

// Zero-initialised, so that the DOS image holds no 1 KB of zeros for them: console_init gives
// them their refill.
InputBuffer g_tokens;
InputBuffer g_lines;

void write_out() {
    if (g_output_len > 0 && !g_output_failed) {
        g_output_failed = !host_write_stdout(g_output, g_output_len);
    }
    g_output_len = 0;
}

// Adds n bytes that hold no line feed, writing out whenever the buffer is full.
void add_run(const uint8_t* bytes, size_t n) {
    while (n > 0) {
        if (g_output_len == kOutputBufferSize) write_out();
        size_t take = kOutputBufferSize - g_output_len;
        if (take > n) take = n;
        memcpy(g_output + g_output_len, bytes, take);
        g_output_len += take;
        bytes += take;
        n -= take;
    }
}

// The bytes print_shown hands to emit at once: a field of 80 bytes with a few stand-ins.
constexpr size_t kShownChunk = 128;

char hex_digit(unsigned value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

// The console dialogue's line end, on every host.
constexpr char kDosLineEnd[] = "\r\n";

// Encodes the bytes in runs between line feeds; a line feed goes out as line_end (at most two
// bytes: carriage return and line feed in the dialogue), never split over two writes.
void emit(const char* text, size_t n, const char* line_end = kDosLineEnd) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t end_len = strlen(line_end);
    while (n > 0) {
        const void* lf = memchr(bytes, kLineFeed, n);
        size_t run = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - bytes) : n;
        add_run(bytes, run);
        if (!lf) break;
        if (g_output_len + end_len > kOutputBufferSize) write_out();
        memcpy(g_output + g_output_len, line_end, end_len);
        g_output_len += end_len;
        bytes += run + 1;
        n -= run + 1;
    }
    if (g_unit_buffered) write_out();
}

// The input has ended: the program ends as at choice 4, and the operator's terminal gets its
// colours back, since no later screen will set them.
[[noreturn]] void end_of_input() {
    write_out();
    host_restore_terminal();
    host_exit(kStatusDone);
}

}  // namespace

void console_init() {
    g_tokens.refill = refill_from_stdin;
    g_lines.refill = refill_from_stdin;
    host_init();
    g_unit_buffered = host_stdout_is_terminal();
}

void print_text(const char* text) {
    emit(text, strlen(text));
}

void print_host_text(const char* text) {
    emit(text, strlen(text), host_line_end());
}

void print_bytes(const char* bytes, size_t n) {
    emit(bytes, n);
}

// Which bytes are shown rather than sent, and why:
// - All of C0. The start command cannot hold NUL (its end), a carriage return (dropped from a
//   loaded file and from a typed line) or Ctrl-Z (which ends both), so those never come; the
//   range stays whole all the same. A line feed can come from the file (stored as CR LF), and
//   would start a row of the file's own making under the editor's; a backspace would write
//   over what stands before it, ESC start any sequence (a title set, then a report of it typed
//   back into the sysop's input), and a tab would look like blanks of the terminal's choice.
// - DEL, which some terminals act on and others show as nothing.
// - 80h to 9Fh, whatever the terminal's encoding, with no locale asked: a terminal that takes
//   8-bit controls reads 9Bh as ESC [ and 9Dh as ESC ], and under UTF-8 the C1 controls are
//   U+0080 to U+009F, sent as C2h and a second byte in this same range, so no C1 control can
//   form either way. (A rule that let valid UTF-8 through would let C2h 9Bh, CSI, through.)
//   It costs a UTF-8 character that holds such a byte (E2h 82h ACh, the euro sign) its shape;
//   the field is a DOS command line, whose bytes above 7Fh are a DOS code page's and never
//   UTF-8, so a UTF-8 terminal could not show them as meant anyway.
// A0h to FFh act on no terminal: graphics on an 8-bit one, and under UTF-8 no byte there
// completes a control.
size_t shown_form(uint8_t byte, char* form) {
    constexpr uint8_t kFirstPrintable = 0x20;
    constexpr uint8_t kDelete = 0x7f;
    if (byte < kFirstPrintable || byte == kDelete) {
        form[0] = '^';
        form[1] = static_cast<char>(byte ^ 0x40);  // 00h is ^@, 1Bh ^[, 1Fh ^_, 7Fh ^?
        return 2;
    }
    if (byte >= 0x80 && byte <= 0x9f) {
        form[0] = '<';
        form[1] = hex_digit(byte >> 4);
        form[2] = hex_digit(byte & 0xf);
        form[3] = '>';
        return 4;
    }
    form[0] = static_cast<char>(byte);
    return 1;
}

// The shown bytes go out through emit in chunks, mostly one for the whole field: a chunk is
// passed on as soon as it has no room left for the longest stand-in, so none is ever cut and
// nothing overruns, however much wider than the field its stand-ins make it.
void print_shown(const char* bytes, size_t n) {
    if (!host_stdout_obeys_controls()) {
        print_bytes(bytes, n);
        return;
    }
    char shown[kShownChunk];
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        len += shown_form(static_cast<uint8_t>(bytes[i]), shown + len);
        if (len > sizeof shown - kShownFormMax || i + 1 == n) {
            emit(shown, len);  // no line feed among them: that byte is shown as ^J
            len = 0;
        }
    }
}

void print_number(int16_t value) {
    // Plain decimal, a minus sign only when negative; -32768 has no positive counterpart in
    // 16 bits, so the digits come from the unsigned magnitude.
    char digits[8];
    size_t start = sizeof digits;
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--start] = '-';
    emit(digits + start, sizeof digits - start);
}

void print_char(char c) {
    emit(&c, 1);
}

void clear_screen() {
    write_out();
    host_clear_screen();
}

bool read_number(int16_t& dest) {
    write_out();
    ReadOutcome outcome = scan_number(&g_tokens, &dest);
    if (outcome == ReadOutcome::kEnded) end_of_input();
    return outcome == ReadOutcome::kValue;
}

void read_key(char& dest) {
    write_out();
    if (scan_key(&g_tokens, &dest) == ReadOutcome::kEnded) end_of_input();
}

void read_line(char* field, size_t capacity) {
    write_out();
    scan_line(&g_lines, field, capacity);
}

void end_with_file_error(const Failure& cause) {
    clear_screen();
    print_text(kFileErrorMessage);
    // The message on the screen stays as it is; which file, and why, goes to standard error.
    write_out();
    print_cause_line(cause);
    host_exit(kStatusFileError);
}

void report_file_error(const Failure& failure) {
    if (failure.failed) end_with_file_error(failure);
}

void end_program() {
    write_out();
    host_exit(kStatusDone);
}
