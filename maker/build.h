// The build run: walks the game folder (the current folder), has every file archived by
// "LhA.exe" and writes the file set into "..\updates".
#pragma once

#include <cstdint>
#include <string>

namespace maker {

// Runs the archiver found by the executable search with the argument text. Returns its exit
// status, -1 when it could not be started, or a positive error code (without a message) when
// it was not found.
int RunArchiver(const char* name, const std::string& arguments);

// The whole run for the given switches; every error is reported and the run goes on.
void RunBuild(std::uint32_t OptionFlags);

} // namespace maker
