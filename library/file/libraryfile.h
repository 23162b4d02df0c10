// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library file "snipward.dat" beside the program: its format
// (libraryformat.h), reading it at start-up (libraryread.h) and saving it
// (librarysave.h).

#include "library/file/libraryformat.h"
#include "library/file/libraryread.h"
#include "library/file/librarysave.h"
