// The local package "game.bin": an offline install of folders and files, written by Packer
// (tools/packer/) and installed by the updater instead of going online.
//
// Layout, every number unsigned 32-bit little-endian, read front to back without seeking:
//   header (32 bytes): 16 bytes not read, DirCount, EntryCount, 8 bytes not read;
//   DirCount folder names, 64 bytes each, zero-terminated, each after its parent;
//   EntryCount entries: a 64-byte zero-terminated name, DataLen, Kind, 4 bytes not read, then
//   DataLen content bytes.
#pragma once

#include "fileset/fileset.h"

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
static_assert(kNameSize == fileset::kPathFieldSize);

// Kind: how the content is installed.
inline constexpr std::uint32_t kKindPlain = 0; // written as it is (bmp, tga, some wav transformed)
inline constexpr std::uint32_t kKindJpeg = 1;  // decoded and written as the game's bitmap
inline constexpr std::uint32_t kKindMpeg = 2;  // decoded and written as a WAV file

} // namespace package
