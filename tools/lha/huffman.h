// Length-limited canonical Huffman codes, as the -lh5- block headers send them.
#pragma once

#include <array>
#include <cstdint>

// Fills lengths[0..count) with code lengths of at most maxLength bits for the symbol frequencies
// freq[0..count) (0 for an unused symbol; together less than 2^32 - 1, as the counts of a block's
// at most 65535 symbols are) and returns the number of used symbols. With two or more used
// symbols the lengths fill the code space exactly; with fewer every length is 0 and the caller
// sends the block's only symbol, if any, without a code.
int MakeHuffmanLengths(const std::uint32_t* freq, int count, int maxLength, std::uint8_t* lengths);

// A Huffman code before its lengths are limited, from which codes of any limit are taken; for
// codes of at most kMaxSymbols symbols.
template <int kMaxSymbolsOf> class HuffmanShapeOf {
  public:
    static constexpr int kMaxSymbols = kMaxSymbolsOf;

    // The code for freq[0, count) (count at most kMaxSymbols, the frequencies together less than
    // 2^32 - 1); returns the number of used symbols.
    int Build(const std::uint32_t* freq, int count);
    // Its lengths of at most maxLength bits, as MakeHuffmanLengths gives them; 2^maxLength must
    // be at least the number of used symbols.
    void Lengths(int maxLength, std::uint8_t* lengths) const;

  private:
    // Symbols and counts of symbols fit 16 bits: shapes are made on the stack of deep calls.
    int count_ = 0;
    int used_ = 0;
    int longest_ = 0;
    std::array<std::int16_t, kMaxSymbols> order_;         // the used symbols, least frequent first
    std::array<std::int16_t, kMaxSymbols + 1> perLength_; // codes of each length, without a limit
};

using HuffmanShape = HuffmanShapeOf<512>;

// The canonical code of the lengths: shorter codes first, codes of equal length in symbol order.
// codes[i] holds the lengths[i] low bits of symbol i's code, sent most significant bit first.
void MakeCanonicalCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes);
