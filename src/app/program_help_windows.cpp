/*
 * Defines the Windows help text as a single constant string for the program to print.
 */
#include "app/program_help.h"

// Adjacent literals join with nothing between them, so the keys entry spans three and ends at its
// one \n.
const char kProgramHelp[] =
    "penumbrix: real-time ray-cast sun shadows in a 1920 x 1080 window, with shadow maps to compare.\n"
    "Keys: right-drag turn the camera, W A S D move it, Ctrl with either steers the sun, the keys on the HUD "
    "step the tweakables (Shift: back), F3 benchmark, F4 dump the camera, F5 reload shaders; the menu's "
    "File, Exit (Alt, F, X) quits.\n"
    "Runs from a folder holding Shaders\\ and Data\\OBJ\\ and writes Cache\\ and Stats\\ there.\n"
    "README.md in the source tree tells more.\n";
