// The choice of files to fetch: a server entry is fetched unless the kept list (the server list
// of the last successful run) holds an entry of the same Checksum and name (letter case aside)
// whose FileLen is equal and whose LastWriteTime is not earlier. The first such kept entry in
// kept order decides.
#pragma once

#include "fileset/fileset.h"

#include <cstdint>
#include <functional>
#include <vector>

// Same letters for the comparison of list names: ASCII and the Windows-1252 letters that have
// a case.
bool SameListName(const char (&a)[fileset::kPathFieldSize],
                  const char (&b)[fileset::kPathFieldSize]);

// The kept list indexed by Checksum and case-folded name, so that each lookup costs the same
// however long the lists are. The list must outlive the index.
class KeptListIndex {
  public:
    void Build(const fileset::FileInfo* kept, std::uint32_t count);
    // The first kept entry with entry's Checksum and name; null when there is none.
    const fileset::FileInfo* FindFirstMatch(const fileset::FileInfo& entry) const;

    // The same in two steps, for walking a long list: asking for the slot of an entry a few
    // entries ahead hides the wait for memory.
    static std::uint64_t KeyHash(const fileset::FileInfo& entry);
    void Prefetch(std::uint64_t hash) const;
    const fileset::FileInfo* FindFirstMatch(const fileset::FileInfo& entry,
                                            std::uint64_t hash) const;

  private:
    // One probe reads one slot: the entry's hash beside its place in the kept list.
    struct Slot {
        std::uint32_t hash;
        std::uint32_t entry; // kept index + 1; 0 is an empty slot
    };
    // The slot of the first kept entry with entry's Checksum and name, or the empty slot that
    // ends its probe chain.
    std::uint64_t Probe(const fileset::FileInfo& entry, std::uint64_t hash) const;

    const fileset::FileInfo* kept_ = nullptr;
    std::vector<Slot> slots_;
    std::uint64_t mask_ = 0;
};

// True when the server entry must be fetched, given the first matching kept entry (or null).
bool NeedsUpdate(const fileset::FileInfo& server, const fileset::FileInfo* kept);

// Whether an entry's file is in the game folder.
using InstalledTest = std::function<bool(const fileset::FileInfo& entry)>;

// The indices of the server entries to fetch, in server order. With installed, an entry that
// the kept list holds as current is fetched again when its file is not installed: one test per
// such entry.
std::vector<std::uint32_t> SelectUpdateEntries(const fileset::FileInfo* server,
                                               std::uint32_t serverCount, const KeptListIndex& kept,
                                               InstalledTest installed = nullptr);

// Copies the server entries to fetch, in server order, into update (Files and FileCount, which
// starts at 0) and returns their server indices. The server list's FileCount must be within the
// image (at most kMaxSetFiles).
std::vector<std::uint32_t> SelectUpdateFiles(const fileset::sFILE_SETINFO& server,
                                             const KeptListIndex& kept,
                                             fileset::sFILE_SETINFO& update,
                                             InstalledTest installed = nullptr);
