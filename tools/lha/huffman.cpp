#include "tools/lha/huffman.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Up to this many used symbols are sorted by insertion.
constexpr int kFewSymbols = 32;

// The code-length and position codes have few symbols: a shape for as many takes a tenth of the
// stack, at the deepest point of planning a block.
using SmallHuffmanShape = HuffmanShapeOf<kFewSymbols>;

template <class Shape>
int MakeLengths(const std::uint32_t* freq, int count, int maxLength, std::uint8_t* lengths) {
    Shape shape;
    const int used = shape.Build(freq, count);
    shape.Lengths(maxLength, lengths);
    return used;
}

} // namespace

int MakeHuffmanLengths(const std::uint32_t* freq, int count, int maxLength, std::uint8_t* lengths) {
    return count <= SmallHuffmanShape::kMaxSymbols
               ? MakeLengths<SmallHuffmanShape>(freq, count, maxLength, lengths)
               : MakeLengths<HuffmanShape>(freq, count, maxLength, lengths);
}

template <int kMaxSymbolsOf>
int HuffmanShapeOf<kMaxSymbolsOf>::Build(const std::uint32_t* freq, int count) {
    count_ = count;
    longest_ = 0;
    // Used symbols, least frequent first and equal ones in symbol order: a stable radix sort on
    // the frequency, a byte at a time (most blocks need two passes), or for a few symbols (the
    // position and code-length codes) an insertion sort, which costs less than the buckets.
    std::array<std::int16_t, kMaxSymbols> other;
    std::int16_t* order = order_.data();
    std::int16_t* sorted = other.data();
    int used = 0;
    std::uint32_t highest = 0;
    for (int i = 0; i < count; ++i) {
        // Without a branch: which symbols are used follows no pattern.
        order[used] = static_cast<std::int16_t>(i);
        used += freq[i] != 0;
        highest = std::max(highest, freq[i]);
    }
    used_ = used;
    if (used < 2) return used;
    if (used <= kFewSymbols) {
        for (int i = 1; i < used; ++i) {
            const std::int16_t symbol = order[i];
            int at = i;
            for (; at > 0 && freq[order[at - 1]] > freq[symbol]; --at) order[at] = order[at - 1];
            order[at] = symbol;
        }
    }
    for (int shift = 0; used > kFewSymbols && shift < 32 && (highest >> shift) != 0; shift += 8) {
        std::array<std::int16_t, 257> start{};
        for (int i = 0; i < used; ++i) ++start[((freq[order[i]] >> shift) & 0xFF) + 1];
        for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
        for (int i = 0; i < used; ++i) sorted[start[(freq[order[i]] >> shift) & 0xFF]++] = order[i];
        std::swap(order, sorted);
    }

    // Two-queue construction: leaves come sorted, and internal nodes are made in order of
    // weight, so the lightest two are always at the fronts of the two queues. Each queue ends in
    // a weight heavier than any, so that the lighter front is taken without a branch (which
    // queue it is in follows no pattern). Nodes 0..used-1 are the leaves in sorted order,
    // kMaxSymbols + k the internal node k.
    constexpr std::uint32_t kHeaviest = ~std::uint32_t(0);
    std::array<std::uint32_t, kMaxSymbols + 1> leafWeight;
    std::array<std::uint32_t, kMaxSymbols> innerWeight;
    std::array<std::int16_t, 2 * kMaxSymbols> parent;
    for (int i = 0; i < used; ++i) leafWeight[i] = freq[order[i]];
    leafWeight[used] = kHeaviest;
    int leaf = 0;
    int inner = 0;
    for (int made = 0; made < used - 1; ++made) {
        innerWeight[made] = kHeaviest;
        std::uint32_t sum = 0;
        for (int take = 0; take < 2; ++take) {
            const bool fromLeaf = leafWeight[leaf] <= innerWeight[inner];
            sum += fromLeaf ? leafWeight[leaf] : innerWeight[inner];
            parent[fromLeaf ? leaf : kMaxSymbols + inner] = static_cast<std::int16_t>(made);
            leaf += fromLeaf;
            inner += !fromLeaf;
        }
        innerWeight[made] = sum;
    }

    // Depths: the root is the last internal node; parents always come after their children, so
    // each internal node's parent entry is replaced by its depth once its parent's is. No leaf
    // of a tree of used leaves is deeper than used - 1, so only that many counts are cleared.
    std::int16_t* innerDepth = parent.data() + kMaxSymbols;
    innerDepth[used - 2] = 0;
    for (int k = used - 3; k >= 0; --k)
        innerDepth[k] = static_cast<std::int16_t>(innerDepth[innerDepth[k]] + 1);
    std::fill_n(perLength_.begin(), used, 0);
    for (int i = 0; i < used; ++i) {
        const int depth = innerDepth[parent[i]] + 1;
        ++perLength_[depth];
        longest_ = std::max(longest_, depth);
    }
    if (order != order_.data()) std::copy_n(order, used, order_.begin());
    return used;
}

template <int kMaxSymbolsOf>
void HuffmanShapeOf<kMaxSymbolsOf>::Lengths(int maxLength, std::uint8_t* lengths) const {
    std::fill(lengths, lengths + count_, std::uint8_t(0));
    if (used_ < 2) return;
    std::array<int, kMaxSymbols + 1> perLength;
    std::copy_n(perLength_.begin(), longest_ + 1, perLength.begin());
    if (maxLength > longest_)
        std::fill(perLength.begin() + longest_ + 1, perLength.begin() + maxLength + 1, 0);

    // Too long codes: take two codes off the longest length, put one of them a length shorter and
    // split a shorter leaf into two; the code space stays exactly filled.
    for (int length = longest_; length > maxLength; --length) {
        while (perLength[length] > 0) {
            int shorter = length - 2;
            while (perLength[shorter] == 0) --shorter;
            perLength[length] -= 2;
            perLength[length - 1] += 1;
            perLength[shorter + 1] += 2;
            perLength[shorter] -= 1;
        }
    }

    // The most frequent symbols get the shortest codes.
    int next = used_ - 1;
    for (int length = 1; length <= maxLength; ++length)
        for (int n = perLength[length]; n > 0; --n)
            lengths[order_[next--]] = static_cast<std::uint8_t>(length);
}

template class HuffmanShapeOf<kFewSymbols>;
template class HuffmanShapeOf<512>;

void MakeCanonicalCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes) {
    constexpr int kLongest = 16;
    std::array<int, kLongest + 2> perLength{};
    for (int i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    std::array<std::uint32_t, kLongest + 2> next{};
    std::uint32_t code = 0;
    for (int length = 1; length <= kLongest; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    for (int i = 0; i < count; ++i)
        codes[i] = lengths[i] == 0 ? 0 : static_cast<std::uint16_t>(next[lengths[i]]++);
}
