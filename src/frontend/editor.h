// The settings editor, main menu choice 1.
#pragma once

#include "config/config.h"

// Shows the four settings of its copy of the record and changes them by one-letter commands:
// D day delay, I IGM amount (kept within 1 to 9), L the game's startup command, R random
// circulation on or off. Q saves the copy to QUR.CFG and returns; it is the only way back, and
// nothing else saves.
void edit_config(ConfigRecord record);
