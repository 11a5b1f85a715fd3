// The Layer III Huffman code tables and their table-driven decoder.
#pragma once

#include <cstdint>

// One code table as the standard lists it: size x size entries (pair tables) or 16 (quadruple
// tables, size 4), each a code word and its length; linbits for the tables that extend 15.
struct HuffmanCodeTable {
    int size;
    int linbits;
    const std::uint16_t* codes;
    const std::uint8_t* lengths;
};

extern const HuffmanCodeTable kPairTables[32];
extern const HuffmanCodeTable kQuadTables[2];

// Pair symbols are x << 4 | y, quadruple symbols v w x y as bits 3 to 0.
// Lookup form of a code table: the decoder peeks a few bits, and an entry either names the
// symbol and its length or links to a table for the following bits. Built once per process.
struct HuffmanEntry {
    std::int16_t value; // symbol (leaf) or offset of the next table (link)
    std::uint8_t bits;  // leaf: bits the code uses at this level; link: width of the next table
    std::uint8_t kind;  // 0 no code, 1 leaf, 2 link
};

struct HuffmanLookup {
    const HuffmanEntry* entries = nullptr; // first-level table at 0
    int rootBits = 0;
};

// Lookup forms of kPairTables (empty for tables 0, 4 and 14) and kQuadTables.
const HuffmanLookup& PairLookup(int table);
const HuffmanLookup& QuadLookup(int table);
