// The local package mode: installs "game.bin" (fileset/package.h) instead of going online.
#pragma once

#include "fileset/package.h"

// Installs the package with the setup dialog showing each entry. A complete install ends with
// "Installation complete" and deletes the package; a cancel shows "Installation cancel"; damage
// (a package cut short, a length it does not hold, more than package::kMaxDirs folders) stops at
// the damaged place and ends with "Installation unsuccessful. Please try again". The package is
// kept after a cancel or damage, so the next start installs it again. Names that could reach
// outside the current folder are passed over, as are files that cannot be written; each file
// appears whole or not at all. Sets QuitFlag at its end. A package that cannot be opened ends
// the mode silently.
void SetupLocalPackage(const char* packageName);

// The text behind the last '.' of name, or null when name has no '.'.
const char* GetFileExt(const char* name);
