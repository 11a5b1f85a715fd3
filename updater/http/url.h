// Text helpers of the HTTP client: splitting a URL into host and path, escaping a file-list name
// for an archive URL, and finding a keyed value ("UPDATE_PATH=", "Content-Length:") in received
// text. All work on zero-terminated 8-bit strings.
#pragma once

#include "fileset/fileset.h"

// Size of the host and path texts, of a URL and of an escaped file name.
inline constexpr int kUrlSize = 256;
inline constexpr int kEscapedNameSize = 192;

// Splits url (at most kUrlSize - 1 characters) into the host and the path with its leading '/'.
// Everything before "//" is skipped whatever it says; a ":port" stays part of the host. Either
// output (kUrlSize bytes) may be null. Returns 1; 0 for a longer URL, leaving both outputs
// empty (an empty host fails at once when a transfer is opened). Whether the request of a URL
// fits the transfer is FitsRequest's to tell (connection.h).
int SplitHttpUrl(const char* url, char* server, char* path);

// Writes the escaped form of entry.szFile to out (size bytes): "\" becomes "/", digits and the
// bytes 'A'..0xFF are kept, every other byte is "%XX", the apostrophe doubled ("%27%27").
// Returns out; null when the escaped name does not fit, leaving out empty.
char* EncodeUrlFileName(const fileset::FileInfo& entry, char* out, int size = kEscapedNameSize);

// The archive address of an entry: updatePath + "/" + escaped name + "%2Eupw", into url (size
// bytes). False when the name or the address does not fit, leaving url empty.
bool MakeArchiveUrl(const char* updatePath, const fileset::FileInfo& entry, char* url,
                    int size = kUrlSize);

// The length of key when the text at `at` begins with all of it (exact case), else 0. An empty
// key never matches.
int MatchKey(const char* key, const char* at);

// Finds the first occurrence of key anywhere in text. Returns a pointer just behind it, null
// when it is not there. The value is the rest of the line (up to CR, LF or the end); when value
// is not null it receives at most size - 1 characters of it with trailing spaces removed.
const char* FindKeyValue(const char* text, const char* key, char* value, int size);

// Removes trailing space characters in place; returns the new length.
int TrimRight(char* s);

// A signed decimal number as the C library reads one: leading white space skipped, an optional
// sign, digits up to the first non-digit; 0 when there are no digits. Values beyond 32 bits
// saturate.
int ParseDecimal(const char* text);
