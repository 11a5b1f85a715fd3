// Length-limited canonical Huffman codes, as the -lh5- block headers send them.
#pragma once

#include <cstdint>

// Fills lengths[0..count) with code lengths of at most maxLength bits for the symbol frequencies
// freq[0..count) (0 for an unused symbol) and returns the number of used symbols. With two or
// more used symbols the lengths fill the code space exactly; with fewer every length is 0 and the
// caller sends the block's only symbol, if any, without a code.
int MakeHuffmanLengths(const std::uint32_t* freq, int count, int maxLength, std::uint8_t* lengths);

// The canonical code of the lengths: shorter codes first, codes of equal length in symbol order.
// codes[i] holds the lengths[i] low bits of symbol i's code, sent most significant bit first.
void MakeCanonicalCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes);
