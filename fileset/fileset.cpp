/*
 * Fills and checks the lists' fixed-size fields and sums the first bytes of an archive.
 */
#include "fileset/fileset.h"

#include <cstring>

namespace fileset {

bool StorePath(char (&field)[kPathFieldSize], const char* path) {
    const std::size_t length = std::strlen(path);
    const std::size_t kept = length < std::size_t(kMaxPathLength) ? length : kMaxPathLength;
    // Clearing the whole field first supplies the ending zero, as at most 63 bytes are copied over
    // it.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, path, kept);
    return kept == length;
}

bool IsRefusedFirstSlot(const char (&slot)[kFolderSlotSize]) {
    // Stopping at the zero byte matters: strchr would find it as the end of the refused set.
    for (int i = 0; i < kFolderSlotSize && slot[i] != 0; ++i) {
        if (std::strchr(kRefusedFirstSlotChars, slot[i]) != nullptr) return true;
    }
    return false;
}

std::uint32_t ArchiveHeaderSum(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    // Bytes 01 05 FE give count 1 and the sum 5 - 2 = 3.
    const int count = static_cast<std::int8_t>(bytes[0]);
    std::uint32_t sum = 0;
    // Covers bytes 1 .. count + 1; the count is at most 127, so at most kChecksumSpan - 1 bytes.
    for (int i = 0; i <= count && std::size_t(i) + 1 < size; ++i) {
        sum += std::uint32_t(std::int32_t(static_cast<std::int8_t>(bytes[i + 1])));
    }
    return sum & 0xFF;
}

} // namespace fileset
