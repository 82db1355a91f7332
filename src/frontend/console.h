// The console: every screen is printed here and every key typed is read here. Output goes to
// standard output as DOS text; the screen is cleared through the host. Keys and numbers share
// one input, lines have one of their own, both on standard input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/file_error.h"

// All colours back to normal. The screens' other colour sequences, blue (34), green (32) and
// yellow (33), stand inside their fixed texts.
constexpr const char* kNormal = "\x1b[0m";

// Sets up the console before anything is printed or read.
void console_init();

void print_text(const char* text);
void print_bytes(const char* bytes, size_t n);

// The most bytes that shown_form gives for one byte.
constexpr size_t kShownFormMax = 4;

// How a byte that came from a file is shown on a terminal: into form, the byte itself, or for
// a byte that would act on the terminal a visible stand-in, as GNU ls and less show them: a
// C0 control (00h to 1Fh) as a caret and the character 40h above it (^[ for ESC, ^G for the
// bell, ^J for a line feed, ^I for a tab), DEL as ^?, a C1 control (80h to 9Fh) as its value
// in hexadecimal within angle brackets (<9B>). Returns the count, 1 to kShownFormMax.
size_t shown_form(uint8_t byte, char* form);

// print_bytes for bytes that a file may have brought (the start command): at a terminal that
// acts on controls (host_stdout_obeys_controls) each byte goes out as its shown_form; into a
// pipe or a file, and on DOS, exactly as print_bytes sends it.
void print_shown(const char* bytes, size_t n);

// print_text for the program's own lines outside the dialogue (the version, the usage): each
// line feed goes out as the host's own line end, a plain line feed on POSIX.
void print_host_text(const char* text);
void print_number(int16_t value);
void print_char(char c);

// Blanks the screen and puts the cursor top left, after writing out what was printed before.
void clear_screen();

// Reads a number into dest. Returns false, leaving dest alone, when the typed text holds no
// number; the rest of that line is then dropped. Ends the program when the input has ended.
bool read_number(int16_t& dest);

// Reads one key into dest, skipping blanks. Ends the program when the input has ended.
void read_key(char& dest);

// Reads the next line of the line input into field (capacity bytes, zero included). A longer
// line keeps its first capacity - 1 bytes. At the end of input the field is left alone.
void read_line(char* field, size_t capacity);

// Writes out pending output and ends the program with status 0.
[[noreturn]] void end_program();
