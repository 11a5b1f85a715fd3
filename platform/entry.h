// Every program implements AppMain; platform_entry_console and platform_entry_gui provide the
// system's entry point (main, or WinMain for the Windows GUI subsystem) that calls it.
#pragma once

int AppMain(int argc, char** argv);

namespace plat {

// Whether a program follows a command shell's conventions (a command line, exit statuses that
// tell success from failure) or a Windows program's (the GUI program's result is its last
// message, and its command line is not read).
#ifdef _WIN32
inline constexpr bool kShellConventions = false;
#else
inline constexpr bool kShellConventions = true;
#endif

} // namespace plat
