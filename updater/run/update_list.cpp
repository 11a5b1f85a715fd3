/*
 * Decides which server entries must be fetched by looking each one up in a hash index of the kept
 * list. Build fills an open-addressing table, and Probe serves both the filling and the lookups,
 * so both agree on what counts as the same entry. SelectUpdateEntries walks the server list, asks
 * NeedsUpdate about each match, and SelectUpdateFiles copies the chosen entries out. Build must
 * have run on the index before a lookup can find anything.
 */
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
        // These three have their small letters 16 places on, not 32: 0x8A becomes 0x9A.
        return static_cast<unsigned char>(c + 16);
    case 0x9F: // Y diaeresis
        return 0xFF;
    default:
        return c;
    }
}

// Filled at compile time, so folding a character costs one table read in the comparison and in the
// hash.
struct FoldTable {
    unsigned char folded[256];
    constexpr FoldTable() : folded() {
        for (int c = 0; c < 256; ++c) folded[c] = FoldCase(static_cast<unsigned char>(c));
    }
};
constexpr FoldTable kFold;

// How many entries ahead of the one being looked up its slot is asked for.
constexpr std::uint32_t kLookAhead = 16;

// The name's characters end at its zero or at the end of the field.
int NameLength(const char (&name)[kPathFieldSize]) {
    const void* end = std::memchr(name, 0, kPathFieldSize);
    return end != nullptr ? static_cast<int>(static_cast<const char*>(end) - name) : kPathFieldSize;
}

// Joins the halves so that one comparison orders two times: high 1 with low 0 is 4294967296, later
// than high 0 with any low half.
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

// Entries that Probe treats as equal must hash alike, so the name is folded with the same table as
// in SameListName. The words start at zero, so bytes behind the end of the name never reach the
// hash. A name of 10 characters takes (10 + 7) / 8 = 2 words.
std::uint64_t KeptListIndex::KeyHash(const FileInfo& entry) {
    // The folded name, a word at a time.
    std::uint64_t words[kPathFieldSize / 8] = {};
    auto* folded = reinterpret_cast<unsigned char*>(words);
    const int length = NameLength(entry.szFile);
    for (int i = 0; i < length; ++i)
        folded[i] = kFold.folded[static_cast<unsigned char>(entry.szFile[i])];
    std::uint64_t hash = (std::uint64_t(entry.Checksum) << 8) ^ std::uint64_t(length);
    for (int w = 0; w < (length + 7) / 8; ++w) {
        hash = (hash ^ words[w]) * 0x9E3779B97F4A7C15ULL;
        hash ^= hash >> 32;
    }
    return hash * 0xD6E8FEB86659FD93ULL;
}

void KeptListIndex::Prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
}

void KeptListIndex::Build(const FileInfo* kept, std::uint32_t count) {
    kept_ = kept;
    // A power of two lets mask_ replace a division, and at least twice the count keeps half the
    // slots empty, which is what ends a search in Probe. For 20 entries the capacity goes 16, 32,
    // 64.
    std::uint64_t capacity = 16;
    while (capacity < 2 * std::uint64_t(count)) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{0, 0});
    std::uint64_t ahead[kLookAhead];
    for (std::uint32_t i = 0; i < count && i < kLookAhead; ++i) ahead[i] = KeyHash(kept[i]);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The array is a ring of 16 hashes. Entry 3 reads place 3, which then takes the hash of
        // entry 19, so the read must come before the refill.
        const std::uint64_t hash = ahead[i % kLookAhead];
        if (i + kLookAhead < count) {
            ahead[i % kLookAhead] = KeyHash(kept[i + kLookAhead]);
            Prefetch(ahead[i % kLookAhead]);
        }
        // A later duplicate is never the first match: only an empty slot takes the entry.
        const std::uint64_t at = Probe(kept[i], hash);
        if (slots_[at].entry == 0) slots_[at] = Slot{static_cast<std::uint32_t>(hash >> 32), i + 1};
    }
}

std::uint64_t KeptListIndex::Probe(const FileInfo& entry, std::uint64_t hash) const {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::uint64_t at = hash & mask_;
    // The mask wraps the search from the last slot to the first. The tag is the upper half of the
    // hash, while the start slot comes from its low bits; comparing it first spares most reads of
    // the kept list for entries that merely share a chain.
    for (; slots_[at].entry != 0; at = (at + 1) & mask_) {
        const FileInfo& kept = kept_[slots_[at].entry - 1];
        if (slots_[at].hash == tag && kept.Checksum == entry.Checksum &&
            SameListName(kept.szFile, entry.szFile))
            break;
    }
    return at;
}

const FileInfo* KeptListIndex::FindFirstMatch(const FileInfo& entry) const {
    return FindFirstMatch(entry, KeyHash(entry));
}

const FileInfo* KeptListIndex::FindFirstMatch(const FileInfo& entry, std::uint64_t hash) const {
    // An index that was never built has no slot to probe; every server entry then counts as
    // unmatched.
    if (slots_.empty()) return nullptr;
    const std::uint32_t found = slots_[Probe(entry, hash)].entry;
    return found != 0 ? &kept_[found - 1] : nullptr;
}

bool NeedsUpdate(const FileInfo& server, const FileInfo* kept) {
    if (kept == nullptr) return true;
    if (kept->FileLen != server.FileLen) return true;
    // Equal times count as current; only a kept time strictly earlier than the server's asks for a
    // fetch.
    return FileTimeValue(kept->LastWriteTime) < FileTimeValue(server.LastWriteTime);
}

std::vector<std::uint32_t> SelectUpdateEntries(const FileInfo* server, std::uint32_t serverCount,
                                               const KeptListIndex& kept, InstalledTest installed) {
    std::vector<std::uint32_t> selected;
    std::uint64_t ahead[kLookAhead];
    for (std::uint32_t i = 0; i < serverCount && i < kLookAhead; ++i)
        ahead[i] = KeptListIndex::KeyHash(server[i]);
    for (std::uint32_t i = 0; i < serverCount; ++i) {
        const std::uint64_t hash = ahead[i % kLookAhead];
        if (i + kLookAhead < serverCount) {
            ahead[i % kLookAhead] = KeptListIndex::KeyHash(server[i + kLookAhead]);
            kept.Prefetch(ahead[i % kLookAhead]);
        }
        // The installed test runs only when the lists alone would skip the entry, so files already
        // due for fetching cost no test.
        if (NeedsUpdate(server[i], kept.FindFirstMatch(server[i], hash)) ||
            (installed && !installed(server[i])))
            selected.push_back(i);
    }
    return selected;
}

std::vector<std::uint32_t> SelectUpdateFiles(const fileset::sFILE_SETINFO& server,
                                             const KeptListIndex& kept,
                                             fileset::sFILE_SETINFO& update,
                                             InstalledTest installed) {
    std::vector<std::uint32_t> selected =
        SelectUpdateEntries(server.Files, server.FileCount, kept, installed);
    update.FileCount = 0;
    // The selection is never longer than the server list, so a FileCount within the image there
    // keeps these writes within it too. Entries behind the new FileCount keep their old content.
    for (std::uint32_t i : selected) update.Files[update.FileCount++] = server.Files[i];
    return selected;
}
