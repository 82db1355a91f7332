// The text copy that makes the master copy of the game's module list.
#pragma once

#include "platform/failure.h"

// Copies the text file source into destination piece by piece: carriage returns are dropped,
// a Ctrl-Z ends the source, and every line feed is written as carriage return and line feed.
// The destination appears, whole, only when the copy is complete; until then it keeps what it
// held. Fails when the source cannot be opened or the copy cannot be written whole, leaving no
// partial file behind, with the cause in failure (see failure.h).
bool copy_text_file(const char* source, const char* destination, Failure& failure);
