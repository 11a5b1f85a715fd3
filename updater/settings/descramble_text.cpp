/*
 * Inverts every bit of a text. The two buffers must not overlap, since destination is cleared
 * before source is read.
 */
#include "updater/settings/descramble_text.h"

#include <cstring>

void DescrambleText(const char* source, char* destination, int length) {
    if (length <= 0) return;
    std::memset(destination, 0, static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) destination[i] = static_cast<char>(~source[i]);
}
