/*
 * Expands the listed Huffman code words into multi-level arrays that the decoder indexes with
 * peeked bits. The first call to PairLookup or QuadLookup constructs one static LookupSet, which
 * runs a LookupBuilder over each code set it needs; later calls only index the result. The lookups
 * point into vectors owned by that set, so these must stay unchanged once built.
 */
#include "updater/audio/huffman_tables.h"

#include <algorithm>
#include <vector>

namespace {

struct Code {
    std::uint32_t bits;
    int length;
    int symbol;
};

constexpr int kMaxLevelBits = 8;

class LookupBuilder {
  public:
    std::vector<HuffmanEntry> entries;

    // Builds the table for codes that share the prefix already consumed; returns its offset.
    int Build(const std::vector<Code>& codes, int width) {
        const int base = static_cast<int>(entries.size());
        // Claims this level's whole block before any recursion, so that linked tables land behind
        // it. Slots left at kind 0 decode as no code.
        entries.resize(entries.size() + (std::size_t(1) << width), HuffmanEntry{0, 0, 0});
        std::vector<std::vector<Code>> longer(std::size_t(1) << width);
        for (const Code& c : codes) {
            if (c.length <= width) {
                // A short code owns every slot it prefixes: at width 4, code 01 fills slots 4 to
                // 7.
                const std::uint32_t first = c.bits << (width - c.length);
                const std::uint32_t count = 1u << (width - c.length);
                for (std::uint32_t i = 0; i < count; ++i) {
                    HuffmanEntry& e = entries[base + first + i];
                    e = HuffmanEntry{static_cast<std::int16_t>(c.symbol),
                                     static_cast<std::uint8_t>(c.length), 1};
                }
            } else {
                const int rest = c.length - width;
                // At width 8, the 10-bit code 0000000110 goes to slot 1 with the 2-bit remainder
                // 10.
                longer[c.bits >> rest].push_back(Code{c.bits & ((1u << rest) - 1), rest, c.symbol});
            }
        }
        for (std::size_t i = 0; i < longer.size(); ++i) {
            if (longer[i].empty()) continue;
            int maxLength = 0;
            for (const Code& c : longer[i]) maxLength = std::max(maxLength, c.length);
            const int next = std::min(maxLength, kMaxLevelBits);
            const int offset = Build(longer[i], next);
            // Indexed afresh, since the recursive Build may have reallocated entries. The offset
            // counts from the start of entries, as DecodeSymbol expects.
            entries[base + i] =
                HuffmanEntry{static_cast<std::int16_t>(offset), static_cast<std::uint8_t>(next), 2};
        }
        return base;
    }
};

struct LookupSet {
    std::vector<HuffmanEntry> storage[34];
    HuffmanLookup lookups[34];

    LookupSet() {
        for (int t = 0; t < 34; ++t) {
            const HuffmanCodeTable& table = t < 32 ? kPairTables[t] : kQuadTables[t - 32];
            if (!table.codes) continue;
            // Tables 16 to 23 and 24 to 31 share their codes: build each code set once.
            if (t < 32 && t > 16 && t < 24) {
                // Relies on ascending t, which has already filled 16. Differing linbits don't
                // matter here: the decoder takes them from kPairTables.
                lookups[t] = lookups[16];
                continue;
            }
            if (t < 32 && t > 24) {
                lookups[t] = lookups[24];
                continue;
            }
            const int entries = t < 32 ? table.size * table.size : 16;
            std::vector<Code> codes;
            int maxLength = 0;
            for (int i = 0; i < entries; ++i) {
                // Pair symbols as x << 4 | y whatever the table's size.
                const int symbol = t < 32 ? (i / table.size) << 4 | (i % table.size) : i;
                codes.push_back(Code{table.codes[i], table.lengths[i], symbol});
                maxLength = std::max(maxLength, int(table.lengths[i]));
            }
            LookupBuilder builder;
            const int rootBits = std::min(maxLength, kMaxLevelBits);
            builder.Build(codes, rootBits);
            storage[t] = std::move(builder.entries);
            // The pointer is taken only after the vector has reached its final place.
            lookups[t] = HuffmanLookup{storage[t].data(), rootBits};
        }
    }
};

const LookupSet& Lookups() {
    static const LookupSet set;
    return set;
}

} // namespace

const HuffmanLookup& PairLookup(int table) {
    return Lookups().lookups[table & 31];
}
const HuffmanLookup& QuadLookup(int table) {
    return Lookups().lookups[32 + (table & 1)];
}
