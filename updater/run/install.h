// The download-and-install loop: every selected entry's archive is fetched into the temporary
// file and installed under the entry's name by its kind.
#pragma once

#include "fileset/fileset.h"
#include "platform/files.h"
#include "updater/run/run_log.h"

#include <cstdint>
#include <vector>

// False for a list name that must not be used as a path: not zero-terminated within its field,
// empty, absolute, with a drive or a colon, or with a ".." component.
bool IsSafeListName(const char (&name)[fileset::kPathFieldSize]);

// False when the entry's file is missing from the game folder (a player deleted it), so that a
// run fetches it again. Kinds that install no file, and names that are not safe, count as
// installed: they are never looked for. One presence test serves all the entries of a selection.
bool IsInstalled(const fileset::FileInfo& entry, plat::PresenceTest& presence);

// The dialog's texts for entry cnt of count: the step text (control 1002; a name of 26
// characters or more by its last part), the counter (1003) and the overall percentage (1006).
struct EntryTexts {
    char step[128];
    char counter[32];
    char percent[16];
};
EntryTexts MakeEntryTexts(const fileset::FileInfo& entry, std::uint32_t cnt, std::uint32_t count);

// Downloads and installs every entry of update in order, with the dialog's texts and bars, and
// logs each entry's outcome. failed[i] is set for entry i when it could not be installed: a
// refused name; 50 failed transfers; a download that arrived whole but refused by the server or
// damaged, twice; a download that cannot be converted or written, once. Returns false when the
// player cancelled.
bool InstallUpdateFiles(const fileset::sFILE_SETINFO& update, std::vector<bool>& failed,
                        RunLog& log);
