/*
 * Runs the settings menu as a loop over its own copy of the record: draw all fields, read one key,
 * change the matching field, draw again. Edits reach QUR.CFG only through Q; if the input ends at
 * a key or number prompt, the console ends the program and they are lost.
 */
#include "frontend/editor.h"

#include <cstring>

#include "frontend/console.h"

namespace {

// Sets green for the whole screen; the later rows only switch to yellow for their key letter and
// back, so this row must be printed first.
constexpr const char* kDayDelayRow = "\x1b[32m\n\n\n\n\n\t(\x1b[33mD\x1b[32m)ay Delay\t\t";
constexpr const char* kIgmAmountRow = "\t(\x1b[33mI\x1b[32m)GM Amount\t\t";
constexpr const char* kStartCommandRow = "\t(\x1b[33mL\x1b[32m)ord Startup Command\t";
constexpr const char* kRandomRow = "\t(\x1b[33mR\x1b[32m)andom Circulation\t";
constexpr const char* kQuitRow = "\t(\x1b[33mQ\x1b[32m)uit\n";
constexpr const char* kChoicePrompt = "Enter your choice: ";
constexpr const char* kDayDelayPrompt = "Enter new value: ";
constexpr const char* kIgmAmountPrompt = "Enter new value (1-9): ";
constexpr const char* kStartCommandPrompt =
    "Enter the command for starting Lord (check LSS%1.BAT; %1=nodenum): \n";

constexpr int16_t kIgmAmountMin = 1;
constexpr int16_t kIgmAmountMax = 9;
constexpr int16_t kRandomOn = 1;

void show_settings(const ConfigRecord& record) {
    clear_screen();
    print_text(kDayDelayRow);
    print_number(record.day_delay);
    print_text("\n");
    print_text(kIgmAmountRow);
    print_number(record.igm_amount);
    print_text("\n");
    print_text(kStartCommandRow);
    // A command loaded from the file may fill all 80 bytes without a zero byte. A board user
    // may write that file: a terminal is shown its controls, not given them.
    print_shown(record.start_command, strnlen(record.start_command, kStartCommandSize));
    print_text("\n");
    print_text(kRandomRow);
    print_text(record.random_circulation == kRandomOn ? "YES" : "NO");
    print_text("\n");
    print_text(kQuitRow);
    print_text(kChoicePrompt);
}

char upper_case(char key) {
    return (key >= 'a' && key <= 'z') ? static_cast<char>(key - 'a' + 'A') : key;
}

void change_igm_amount(ConfigRecord& record) {
    print_text(kIgmAmountPrompt);
    read_number(record.igm_amount);  // no number leaves the amount as it was
    if (record.igm_amount > kIgmAmountMax) record.igm_amount = kIgmAmountMax;
    if (record.igm_amount < kIgmAmountMin) record.igm_amount = kIgmAmountMin;
}

}  // namespace

void edit_config(ConfigRecord record) {
    for (;;) {
        show_settings(record);
        char key;
        read_key(key);
        switch (upper_case(key)) {
            case 'D':
                print_text(kDayDelayPrompt);
                read_number(record.day_delay);  // any value; no number leaves it as it was
                break;
            case 'I':
                change_igm_amount(record);
                break;
            case 'L':
                print_text(kStartCommandPrompt);
                // Keeps at most 79 characters, since the zero byte takes the last place.
                read_line(record.start_command, kStartCommandSize);
                break;
            case 'R':
                // Any value but 1 counts as off: a loaded 7 shows as NO, turns to 1 at the first R
                // and to 0 at the next.
                record.random_circulation = record.random_circulation == kRandomOn ? 0 : kRandomOn;
                break;
            case 'Q':
                // A failed save ends the program inside report_file_error, so the return is
                // reached only after a successful one.
                report_file_error(save_config(record));
                return;
            default:
                break;
        }
    }
}
