// The game's own headers of installed bitmap, targa and WAV files: bitmaps and targa images get
// their scrambled header, WAV files below a "wav..." folder the tag "JODO" in place of "RIFF".
// The transform is applied to a part file before it replaces its target, so an installed file
// never stands with a plain header.
#pragma once

enum class HeaderKind { None, Bitmap, Audio, Targa };

// Of a list entry's name, by its last three characters (not the text after its last dot), in any
// case: "bmp", "tga", and "wav" when the name also begins with "wav".
HeaderKind ListedHeaderKind(const char* name);
// Of a local package entry's name, by the text after its last dot, in any case: "bmp", "tga", and
// "wav" when the name also begins with "wav".
HeaderKind PackageHeaderKind(const char* name);

// Gives the file at path the header of kind; only the header's bytes are read and written back,
// and a file shorter than its header has only the bytes it holds changed. True when done (also
// for HeaderKind::None and an empty file); false when the file cannot be read or written.
bool TransformHeader(const char* path, HeaderKind kind);
