// The built-in texts that the program keeps only in scrambled form (every bit inverted) are made
// plain with this at start.
#pragma once

// Clears length bytes of destination, then stores the complement of each of the first length
// bytes of source. Pass the length of source up to its zero and a destination with room for one
// more zero byte, which then terminates the text.
void DescrambleText(const char* source, char* destination, int length);
