// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library file "snipward.dat" beside the program: its format
// (libraryformat.h), reading it at start-up (libraryread.h) and saving it
// (librarysave.h).

#include "library/libraryformat.h"
#include "library/libraryread.h"
#include "library/librarysave.h"
