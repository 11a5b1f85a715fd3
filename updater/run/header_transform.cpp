/*
 * Picks a header kind from a file's name and overwrites the leading bytes of the file in place to
 * match. The two public classifiers differ only in how they cut the suffix from the name, then
 * share one set of rules. The kind alone sets how many bytes are read and how they change; the
 * content is not checked, so callers classify the target's name but pass the part file's path.
 */
#include "updater/run/header_transform.h"

#include "fileset/ascii.h"
#include "platform/files.h"
#include "updater/image/scramble_header.h"
#include "updater/run/local_package.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kBitmapHeaderSize = 14;
constexpr std::size_t kTargaHeaderSize = 18;
constexpr char kWavTag[] = {'J', 'O', 'D', 'O'}; // takes the place of "RIFF"

// lowerPrefix must be lower case already; a shorter text fails at its terminator, before anything
// past it is read.
bool StartsWithIgnoringCase(const char* text, const char* lowerPrefix) {
    for (; *lowerPrefix != '\0'; ++text, ++lowerPrefix) {
        if (fileset::AsciiLower(*text) != *lowerPrefix) return false;
    }
    return true;
}

// suffix: the name's last three characters or its extension.
HeaderKind ClassifyBySuffix(const char* name, const char* suffix) {
    // The exact length turns the prefix tests below into whole matches: "bmpx" gives None.
    if (std::strlen(suffix) != 3) return HeaderKind::None;
    if (StartsWithIgnoringCase(suffix, "bmp")) return HeaderKind::Bitmap;
    if (StartsWithIgnoringCase(suffix, "tga")) return HeaderKind::Targa;
    if (StartsWithIgnoringCase(suffix, "wav") && StartsWithIgnoringCase(name, "wav"))
        return HeaderKind::Audio;
    return HeaderKind::None;
}

} // namespace

HeaderKind ListedHeaderKind(const char* name) {
    const std::size_t length = std::strlen(name);
    // No dot is needed: "abmp" yields "bmp" and counts as a bitmap.
    return length < 3 ? HeaderKind::None : ClassifyBySuffix(name, name + length - 3);
}

HeaderKind PackageHeaderKind(const char* name) {
    const char* ext = GetFileExt(name);
    return ext == nullptr ? HeaderKind::None : ClassifyBySuffix(name, ext);
}

bool TransformHeader(const char* path, HeaderKind kind) {
    if (kind == HeaderKind::None) return true;
    const std::size_t count = kind == HeaderKind::Bitmap  ? kBitmapHeaderSize
                              : kind == HeaderKind::Targa ? kTargaHeaderSize
                                                          : sizeof kWavTag;
    const plat::FileHandle file(plat::FileOpen(path, plat::OpenMode::ReadWrite));
    if (!file) return false;
    static_assert(kTargaHeaderSize <= kScrambleHeaderSize);
    std::uint8_t header[kTargaHeaderSize];
    const std::int64_t got = plat::FileRead(file.get(), header, static_cast<std::int64_t>(count));
    if (got > 0) {
        const auto length = static_cast<std::size_t>(got); // a file shorter than its header
        if (kind == HeaderKind::Bitmap) {
            ScrambleHeader(header, length, "A8");
        } else if (kind == HeaderKind::Targa) {
            ScrambleHeader(header, length, "G8");
        } else {
            // A two-byte file becomes "JO".
            std::memcpy(header, kWavTag, length);
        }
        // The read moved the position, so the write must go back to the start.
        return plat::FileSeek(file.get(), 0) && plat::FileWrite(file.get(), header, got) == got;
    }
    return got == 0;
}
