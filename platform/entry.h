// Every program implements AppMain; platform_entry_console and platform_entry_gui provide the
// system's entry point (main, or WinMain for the Windows GUI subsystem) that calls it.
#pragma once

int AppMain(int argc, char** argv);
