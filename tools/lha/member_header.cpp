/*
 * Builds the bytes that stand before a member's packed data and turns a file's time and attributes
 * into the MS-DOS forms stored there. The functions share no state: their results meet in
 * MemberInfo, which needs sizes and a CRC known only after the member has been encoded. The header
 * is appended field by field, low byte first, and its first two bytes are filled in last because
 * they depend on the rest.
 */
#include "tools/lha/member_header.h"

#include <ctime>

namespace {

constexpr std::uint8_t kHeaderLevel = 1;
constexpr std::uint8_t kOsMsDos = 'M';
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600; // 1601-01-01 to 1970-01-01

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

} // namespace

std::vector<std::uint8_t> MakeMemberHeader(const MemberInfo& member) {
    std::vector<std::uint8_t> out;
    out.reserve(27 + member.name.size());
    out.push_back(0); // header size, set below
    out.push_back(0); // header sum, set below
    for (char c : std::string("-lh5-")) out.push_back(static_cast<std::uint8_t>(c));
    Put32(out, member.packedSize);
    Put32(out, member.unpackedSize);
    Put32(out, member.dosTime);
    out.push_back(member.attribute);
    out.push_back(kHeaderLevel);
    out.push_back(static_cast<std::uint8_t>(member.name.size()));
    for (char c : member.name) out.push_back(static_cast<std::uint8_t>(c));
    Put16(out, member.crc);
    out.push_back(kOsMsDos);
    Put16(out, 0); // no extended header

    // The size leaves out these first two bytes: a 5-byte name makes 32 bytes, stored as 30. A
    // name of kMaxMemberName bytes gives 255, the most the byte holds.
    out[0] = static_cast<std::uint8_t>(out.size() - 2);
    unsigned sum = 0;
    // Starts at 2 because neither the size nor the sum is summed; only the low 8 bits are kept.
    for (std::size_t i = 2; i < out.size(); ++i) sum += out[i];
    out[1] = static_cast<std::uint8_t>(sum);
    return out;
}

std::uint32_t DosTimeFromFileTime(plat::FileTime time) {
    constexpr std::uint32_t kEarliest = (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
    constexpr std::uint32_t kLatest = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                      (59u << 5) | 29u; // 2107-12-31 23:59:58
    // The cast comes before the subtraction so that times before 1970 turn negative instead of
    // wrapping.
    const std::int64_t seconds =
        static_cast<std::int64_t>(time.value() / kFileTimeTicksPerSecond) - kFileTimeToUnixSeconds;
    const std::time_t unixTime = static_cast<std::time_t>(seconds);
    const std::tm* local = std::localtime(&unixTime);
    if (local == nullptr) return kEarliest;
    const int year = local->tm_year + 1900;
    if (year < 1980) return kEarliest;
    // Seven bits hold year - 1980 up to 127; 2108 would shift out of the value and read as 1980.
    if (year > 2107) return kLatest;
    // 2000-02-29 12:34:56 gives 20, 2, 29, 12, 34 and 28, packed as 0x285D645C.
    return (static_cast<std::uint32_t>(year - 1980) << 25) |
           (static_cast<std::uint32_t>(local->tm_mon + 1) << 21) |
           (static_cast<std::uint32_t>(local->tm_mday) << 16) |
           (static_cast<std::uint32_t>(local->tm_hour) << 11) |
           (static_cast<std::uint32_t>(local->tm_min) << 5) |
           static_cast<std::uint32_t>(local->tm_sec / 2);
}

std::uint8_t MemberAttribute(std::uint32_t attributes) {
    return static_cast<std::uint8_t>(attributes & (plat::kAttrReadOnly | plat::kAttrHidden |
                                                   plat::kAttrSystem | plat::kAttrArchive));
}
