// The life of the updater process: the window set-up, the choice of mode and the online update
// run with its bookkeeping at the end.
#pragma once

#include "platform/system.h"
#include "platform/window.h"

// The files of the game folder that a run uses.
extern const char szTempFile[];     // "update.tmp": the folder list and every archive
extern const char szTempListFile[]; // "_update.inf": the server's file list
extern const char szSetFileList[];  // "setfile.lst": the list kept from the last run
extern const char InfoRegPath[];    // the key of the value "Version"

// Prepares the hidden main window and runs one mode to its end. Returns 0 when the window cannot
// be created, else the wParam of the last message pumped. The command line is not read.
int WinMain(plat::Instance instance, plat::Instance previous, const char* commandLine, int show);

// Runs the local package when "game.bin" lies in the current folder, else the online update.
int VhSetupMain(const char* szFilename);

// The online update. 0 when the update information carried an error code, 1 on every other end.
int SetupOnlineUpdate();

// Sets a string value, creating the key when needed. 1 when the value was set, else 0.
int SetRegString(plat::RegRoot root, const char* keyPath, const char* valueName, const char* text);

// Starts a program by its command line without waiting for it. 1 when it was started.
int fileExecute(const char* commandLine);
