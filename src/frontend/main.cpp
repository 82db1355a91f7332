#include "frontend/console.h"
#include "frontend/main_menu.h"

// The command line and the environment are not used: the program works only on the fixed
// files of the current directory.
int main() {
    console_init();
    run_main_menu();
}
