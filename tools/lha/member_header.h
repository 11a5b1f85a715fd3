// The level-1 base header that LhA writes before each member's data.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <string>
#include <vector>

// 255 header bytes at most, less the 25 fixed ones.
inline constexpr int kMaxMemberName = 230;

struct MemberInfo {
    std::string name; // 1 to kMaxMemberName bytes, stored as given
    std::uint32_t packedSize = 0;
    std::uint32_t unpackedSize = 0;
    std::uint32_t dosTime = 0;
    std::uint8_t attribute = 0;
    std::uint16_t crc = 0;
};

// Header size, header sum, "-lh5-", packed and unpacked sizes, time stamp, attribute, level 1,
// name length and name, CRC-16, OS id and an extended-header size of 0: 27 bytes plus the name.
std::vector<std::uint8_t> MakeMemberHeader(const MemberInfo& member);

// The MS-DOS time stamp (local time; 2-second steps; 1980 to 2107, clamped) of a file time.
std::uint32_t DosTimeFromFileTime(plat::FileTime time);

// The MS-DOS attribute bits kept in a member: read-only, hidden, system and archive.
std::uint8_t MemberAttribute(std::uint32_t attributes);
