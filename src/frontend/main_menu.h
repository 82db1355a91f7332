// The main menu: the whole life of the program.
#pragma once

// Shows the menu, reads a choice, loads the settings and acts on the choice, pass after pass.
// Ends the program on choice 4 or a file error; never returns.
[[noreturn]] void run_main_menu();
