#include "updater/run/update_list.h"

#include <cstring>

namespace {

using fileset::FileInfo;
using fileset::kPathFieldSize;

// Windows-1252 lower case: ASCII, the accented capitals 0xC0..0xDE but the multiplication sign,
// and the four capitals of 0x8A..0x9F.
constexpr unsigned char FoldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    switch (c) {
    case 0x8A: // S caron
    case 0x8C: // OE
    case 0x8E: // Z caron
        return static_cast<unsigned char>(c + 16);
    case 0x9F: // Y diaeresis
        return 0xFF;
    default:
        return c;
    }
}

struct FoldTable {
    unsigned char folded[256];
    constexpr FoldTable() : folded() {
        for (int c = 0; c < 256; ++c) folded[c] = FoldCase(static_cast<unsigned char>(c));
    }
};
constexpr FoldTable kFold;

// The name's characters end at its zero or at the end of the field.
int NameLength(const char (&name)[kPathFieldSize]) {
    const void* end = std::memchr(name, 0, kPathFieldSize);
    return end != nullptr ? static_cast<int>(static_cast<const char*>(end) - name) : kPathFieldSize;
}

std::uint64_t EntryHash(const FileInfo& entry) {
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ entry.Checksum; // FNV-1a over the folded name
    const int length = NameLength(entry.szFile);
    for (int i = 0; i < length; ++i) {
        hash ^= kFold.folded[static_cast<unsigned char>(entry.szFile[i])];
        hash *= 0x100000001b3ULL;
    }
    return hash ^ (hash >> 29);
}

std::uint64_t FileTimeValue(const fileset::FileTimeField& time) {
    return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace

bool SameListName(const char (&a)[kPathFieldSize], const char (&b)[kPathFieldSize]) {
    const int length = NameLength(a);
    if (length != NameLength(b)) return false;
    for (int i = 0; i < length; ++i) {
        if (kFold.folded[static_cast<unsigned char>(a[i])] !=
            kFold.folded[static_cast<unsigned char>(b[i])])
            return false;
    }
    return true;
}

void KeptListIndex::Build(const FileInfo* kept, std::uint32_t count) {
    kept_ = kept;
    std::uint64_t capacity = 16;
    while (capacity < 2 * std::uint64_t(count)) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, 0);
    hashes_.assign(capacity, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t hash = EntryHash(kept[i]);
        std::uint64_t slot = hash & mask_;
        bool seen = false;
        for (; slots_[slot] != 0; slot = (slot + 1) & mask_) {
            const FileInfo& other = kept[slots_[slot] - 1];
            if (hashes_[slot] == hash && other.Checksum == kept[i].Checksum &&
                SameListName(other.szFile, kept[i].szFile)) {
                seen = true; // a later duplicate is never the first match
                break;
            }
        }
        if (!seen) {
            slots_[slot] = static_cast<std::int32_t>(i + 1);
            hashes_[slot] = hash;
        }
    }
}

const FileInfo* KeptListIndex::FindFirstMatch(const FileInfo& entry) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = EntryHash(entry);
    for (std::uint64_t slot = hash & mask_; slots_[slot] != 0; slot = (slot + 1) & mask_) {
        const FileInfo& kept = kept_[slots_[slot] - 1];
        if (hashes_[slot] == hash && kept.Checksum == entry.Checksum &&
            SameListName(kept.szFile, entry.szFile))
            return &kept;
    }
    return nullptr;
}

bool NeedsUpdate(const FileInfo& server, const FileInfo* kept) {
    if (kept == nullptr) return true;
    if (kept->FileLen != server.FileLen) return true;
    return FileTimeValue(kept->LastWriteTime) < FileTimeValue(server.LastWriteTime);
}

std::vector<std::uint32_t> SelectUpdateEntries(const FileInfo* server, std::uint32_t serverCount,
                                               const KeptListIndex& kept) {
    std::vector<std::uint32_t> selected;
    for (std::uint32_t i = 0; i < serverCount; ++i) {
        if (NeedsUpdate(server[i], kept.FindFirstMatch(server[i]))) selected.push_back(i);
    }
    return selected;
}

std::vector<std::uint32_t> SelectUpdateFiles(const fileset::sFILE_SETINFO& server,
                                             const KeptListIndex& kept,
                                             fileset::sFILE_SETINFO& update) {
    std::vector<std::uint32_t> selected = SelectUpdateEntries(server.Files, server.FileCount, kept);
    update.FileCount = 0;
    for (std::uint32_t i : selected) update.Files[update.FileCount++] = server.Files[i];
    return selected;
}
