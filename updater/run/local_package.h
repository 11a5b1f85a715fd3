// The local package "game.bin": an offline install of folders and files that the updater applies
// instead of going online. Packer (tools/packer/) writes it.
//
// Layout, every number unsigned 32-bit little-endian, read front to back without seeking:
//   header (32 bytes): 16 bytes not read, DirCount, EntryCount, 8 bytes not read;
//   DirCount folder names, 64 bytes each, zero-terminated, each after its parent;
//   EntryCount entries: a 64-byte zero-terminated name, DataLen, Kind, 4 bytes not read, then
//   DataLen content bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace package {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kDirCountOffset = 16;
inline constexpr std::size_t kEntryCountOffset = 20;
inline constexpr std::size_t kNameSize = 64; // folder slots and entry names
inline constexpr std::size_t kEntrySize = 76;
inline constexpr std::size_t kDataLenOffset = 64;
inline constexpr std::size_t kKindOffset = 68;
// The updater holds this many folder names; a package with more is refused as damaged.
inline constexpr std::uint32_t kMaxDirs = 1000;

// Kind: how the content is installed.
inline constexpr std::uint32_t kKindPlain = 0; // written as it is (bmp, tga, some wav transformed)
inline constexpr std::uint32_t kKindJpeg = 1;  // decoded and written as the game's bitmap
inline constexpr std::uint32_t kKindMpeg = 2;  // decoded and written as a WAV file

} // namespace package

// Installs the package with the setup dialog showing each entry. A complete install ends with
// "Installation complete" and deletes the package; a cancel shows "Installation cancel" and
// keeps the package, so the next start installs it again. Damage (a package cut short, a length
// it does not hold, more than package::kMaxDirs folders) stops at the damaged place; an entry
// that cannot be installed (a name that could reach outside the current folder, content that
// does not convert, a file that cannot be written) is passed over and the install goes on. Both
// end with "Installation unsuccessful. Please try again", and the package is renamed to
// "game.bin.bad" (replacing an older one), so the next start goes online instead of failing
// again. Each file appears whole or not at all. Sets QuitFlag at its end. A package that cannot
// be opened ends the mode silently.
void SetupLocalPackage(const char* packageName);

// The text behind the last '.' of name, or null when name has no '.'.
const char* GetFileExt(const char* name);
