// The first-match search of the kept list as the game's updater has always made it: the
// reference that the indexed selection must agree with (unit tests and the fuzz target).
#pragma once

#include "updater/run/update_list.h"

#include <cstdint>
#include <vector>

inline std::vector<std::uint32_t> SelectByScan(const std::vector<fileset::FileInfo>& server,
                                               const std::vector<fileset::FileInfo>& kept) {
    std::vector<std::uint32_t> selected;
    for (std::uint32_t i = 0; i < server.size(); ++i) {
        const fileset::FileInfo* match = nullptr;
        for (const fileset::FileInfo& k : kept) {
            if (k.Checksum == server[i].Checksum && SameListName(k.szFile, server[i].szFile)) {
                match = &k;
                break;
            }
        }
        if (NeedsUpdate(server[i], match)) selected.push_back(i);
    }
    return selected;
}
