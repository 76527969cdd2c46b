// The program runs with a working directory that holds Shaders/ and Data/OBJ/ (it creates
// Cache/ and Stats/ there).
#pragma once

// Makes the working directory one that has Shaders/ and Data/OBJ/: the current one, else the
// executable's folder, else its parent, else the parent of that (the repository root for
// build/<preset>/penumbrix). Writes what is missing to stderr and returns
// false when none has both.
bool FindRuntimeFolders();
