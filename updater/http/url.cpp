/*
 * Cuts URLs into host and path, builds the escaped address of an archive and picks keyed values
 * out of received text. MakeArchiveUrl has EncodeUrlFileName escape the name before it joins the
 * parts; FindKeyValue tries MatchKey at each position and trims what it copied with TrimRight.
 * Nothing is remembered between calls: results go to the caller's buffers, whose sizes bound each
 * write.
 */
#include "updater/http/url.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

int SplitHttpUrl(const char* url, char* server, char* path) {
    if (server) server[0] = 0;
    if (path) path[0] = 0;
    if (std::strlen(url) >= static_cast<std::size_t>(kUrlSize)) return 0;
    char work[kUrlSize];
    std::strcpy(work, url);

    // One pass: the first "//" opens the host, the first single '/' after it opens the path.
    int hostStart = -1;
    int pathStart = -1;
    for (int i = 0; work[i] != 0; ++i) {
        if (hostStart < 0 && work[i] == '/' && work[i + 1] == '/') {
            hostStart = i + 2;
            i += 2;
            // With nothing behind "//", i already stands on the terminator, and the loop's ++i
            // would step past it.
            if (work[i] == 0) break;
        }
        if (work[i] == '/' && work[i + 1] != '/') {
            pathStart = i;
            break;
        }
    }
    if (pathStart >= 0) {
        if (path) std::strcpy(path, work + pathStart);
        // The path must be copied out first: this zero overwrites its '/' to end the host.
        work[pathStart] = 0;
    }
    if (server) std::strcpy(server, work + (hostStart >= 0 ? hostStart : 0));
    return 1;
}

char* EncodeUrlFileName(const fileset::FileInfo& entry, char* out, int size) {
    static const char kHex[] = "0123456789ABCDEF";
    int len = 0;
    auto put = [&](char c) {
        // Keeps one byte free for the terminator written at the end.
        if (len + 1 >= size) return false;
        out[len++] = c;
        return true;
    };
    auto escape = [&](unsigned char c) {
        return put('%') && put(kHex[c >> 4]) && put(kHex[c & 15]);
    };
    bool fits = size > 0;
    // szFile is a fixed field: never read past it, terminated or not.
    for (int i = 0; fits && i < fileset::kPathFieldSize && entry.szFile[i] != 0; ++i) {
        const auto c = static_cast<unsigned char>(entry.szFile[i]);
        // Tested before the range below, which would keep '\' (0x5C) because it lies above 'A'.
        if (c == '\\') {
            fits = put('/');
        } else if ((c >= '0' && c <= '9') || c >= 'A') {
            fits = put(static_cast<char>(c));
        } else if (c == '\'') {
            fits = escape(c) && escape(c);
        } else {
            fits = escape(c);
        }
    }
    if (!fits) {
        if (size > 0) out[0] = 0;
        return nullptr;
    }
    out[len] = 0;
    return out;
}

bool MakeArchiveUrl(const char* updatePath, const fileset::FileInfo& entry, char* url, int size) {
    char escaped[kEscapedNameSize];
    if (size <= 0) return false;
    url[0] = 0;
    if (!EncodeUrlFileName(entry, escaped)) return false;
    // "%%2E" prints a literal "%2E"; the percent signs inside escaped are safe from formatting
    // because it is an argument.
    const int n =
        std::snprintf(url, static_cast<std::size_t>(size), "%s/%s%%2Eupw", updatePath, escaped);
    // snprintf returns the length it needed, so n >= size means the address was cut.
    if (n < 0 || n >= size) {
        url[0] = 0;
        return false;
    }
    return true;
}

int MatchKey(const char* key, const char* at) {
    int i = 0;
    for (; key[i] != 0; ++i) {
        if (at[i] != key[i]) return 0; // also where the text ends first
    }
    return i;
}

const char* FindKeyValue(const char* text, const char* key, char* value, int size) {
    for (const char* at = text; *at != 0; ++at) {
        const int m = MatchKey(key, at);
        if (m == 0) continue;
        const char* start = at + m;
        if (value && size > 0) {
            int n = 0;
            while (n < size - 1 && start[n] != 0 && start[n] != '\r' && start[n] != '\n') {
                value[n] = start[n];
                ++n;
            }
            value[n] = 0;
            TrimRight(value);
        }
        // Leading blanks stay in the value: "Content-Length: 12" yields " 12", and ParseDecimal
        // skips the blank.
        return start;
    }
    return nullptr;
}

int TrimRight(char* s) {
    int len = static_cast<int>(std::strlen(s));
    while (len > 0 && s[len - 1] == ' ') --len;
    s[len] = 0;
    return len;
}

int ParseDecimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX) {
            // Held at 2147483648, the value cannot overflow 64 bits however many digits follow;
            // negated, it is exactly INT32_MIN.
            value = std::int64_t{INT32_MAX} + 1; // enough to saturate either way
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int>(value);
}
