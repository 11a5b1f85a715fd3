// The update-information query: one memory transfer to the update-information script, whose
// reply names the version of the update set and the addresses of its three parts.
#pragma once

#include "platform/window.h"

// UpdateVersion codes besides a positive version of the set.
inline constexpr int kUpdateVersionNone = 0;        // no answer yet (or a version reading 0)
inline constexpr int kUpdateVersionIncomplete = -1; // a key was missing from the reply
inline constexpr int kUpdateVersionError0 = -100;   // the script's errors: "Update Info [0]"
inline constexpr int kUpdateVersionError1 = -200;   // "Update Info [1]"
inline constexpr int kUpdateVersionError2 = -300;   // "Update Info [2]"

inline constexpr int kUpdateValueSize = 90; // at most 89 characters of each address

// The reply. UpdateVersion: 0 until the reply has been parsed, then the version (> 0) or a
// code above (< 0). The addresses: the archive folder without a trailing '/', the server file
// list and the directory list; a key missing from the reply leaves its text as it was.
extern int UpdateVersion;
extern char szUpdatePath[256];
extern char szUpdateInfo[256];
extern char szUpdateDirInfo[256];

// Opens the query on the first of the three URLs that connects (a URL is passed over when it
// cannot be opened) and sets HttpUpdateInfo. The reply is parsed by ParseUpdateInfo inside the
// message pump once the server has closed the connection; wait for UpdateVersion != 0.
// Returns the URL whose query runs; null when none of the URLs could be opened.
const char* QueryUpdateInfo(plat::Window window, const char* url1, const char* url2,
                            const char* url3);

// Reads the four keys "UPDATE_VERSION=", "UPDATE_PATH=", "UPDATE_INFO=" and "UPDATE_DIRINFO="
// from the whole response text into the globals above.
void ParseUpdateInfo(const char* reply);
