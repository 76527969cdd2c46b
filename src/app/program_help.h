// The text `penumbrix --help` shows: what the program is, its keys, where it runs from and
// where to go next. Each program links the one for its platform (program_help_linux.cpp with
// the SDL window, program_help_windows.cpp with the Win32 one): the keys that end it and the
// tools that come with it differ.
#pragma once

extern const char kProgramHelp[];
