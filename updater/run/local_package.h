// The local package mode: installs "game.bin" (fileset/package.h) instead of going online.
#pragma once

#include "fileset/package.h"

// Installs the package with the setup dialog showing each entry. A complete install ends with
// "Installation complete" and deletes the package; a cancel shows "Installation cancel" and
// keeps the package, so the next start installs it again. Damage (a package cut short, a length
// it does not hold, more than package::kMaxDirs folders) stops at the damaged place; an entry
// that cannot be installed (a name that could reach outside the current folder, content that
// does not convert, a file that cannot be written) is passed over and the install goes on. Both
// end with "Installation unsuccessful. Please try again", and the package is renamed to
// "game.bin.bad" (replacing an older one), so the next start goes online instead of failing
// again. Each file appears whole or not at all. Sets QuitFlag at its end. A package that cannot
// be opened ends the mode silently.
void SetupLocalPackage(const char* packageName);

// The text behind the last '.' of name, or null when name has no '.'.
const char* GetFileExt(const char* name);
