#include "frontend/main_menu.h"

#include "config/config.h"
#include "frontend/console.h"
#include "frontend/editor.h"
#include "install/install.h"
#include "install/node_state.h"

namespace {

constexpr const char* kTitle = "\n\x1b[34m\n\t\tRotamond (Quarvelle)\n";
constexpr const char* kVersion = "\t\t     Version 1.00L\x1b[32m\n";
// The notice row: its text says what this directory's state is.
constexpr const char* kNoticeStart = "\t\t      ";
constexpr const char* kNoticeEnd = "\n\x1b[34m\n";
constexpr const char* kChoices[] = {
    "\t(1) - Change Config\n",
    "\t(2) - Install\n",
    "\t(3) - Uninstall\n",
    "\t(4) - Quit\n",
};
constexpr const char* kPrompt = "\t> ";

enum Choice : int16_t {
    kChangeConfig = 1,
    kInstall = 2,
    kUninstall = 3,
    kQuit = 4,
};

void show_menu() {
    clear_screen();
    print_text(kTitle);
    print_text(kVersion);
    print_text(kNoticeStart);
    print_text(node_notice(probe_node()));
    print_text(kNoticeEnd);
    for (const char* choice : kChoices) print_text(choice);
    print_text(kPrompt);
}

void act_on(int16_t choice, const ConfigRecord& record) {
    Failure failure = no_failure();  // the record of the one operation that the choice starts
    switch (choice) {
        case kChangeConfig:
            edit_config(record);
            break;
        case kInstall:
            report_file_error(install_rotation(record, failure), failure);
            break;
        case kUninstall:
            report_file_error(uninstall_rotation(failure), failure);
            break;
        case kQuit:
            end_program();
        default:
            break;
    }
}

}  // namespace

void run_main_menu() {
    // The record before the first load: a short first QUR.CFG leaves zeros, not noise.
    ConfigRecord record = {};
    for (;;) {
        show_menu();
        int16_t choice;
        bool read = read_number(choice);
        print_text(kNormal);
        // A choice that could not be read is neither loaded for nor acted on.
        if (!read) continue;
        Failure failure = no_failure();
        report_file_error(load_config(record, failure), failure);
        act_on(choice, record);
    }
}
