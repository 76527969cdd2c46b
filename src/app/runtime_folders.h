// The program runs with a working directory that holds Shaders/ and Data/OBJ/ (it creates
// Cache/ and Stats/ there).
#pragma once

#include <string>

// Makes the working directory one that has Shaders/ and Data/OBJ/: the current one, else the
// executable's folder, else its parent, else the parent of that (the repository root for
// build/<preset>/penumbrix). False when none has both; *problem then holds the lines that say
// what is missing in the current folder.
bool FindRuntimeFolders(std::string* problem);
// The same, writing those lines to stderr.
bool FindRuntimeFolders();
