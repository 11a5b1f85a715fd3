#include "tools/lha/lh5_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The pricing loop is built twice, for the baseline processor and for one with AVX2, and chosen
// at run time. (Not on Windows, where GCC does not align the stack for spilled AVX registers.)
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define LH5_WIDE_PRICING 1
#include <immintrin.h>
#else
#define LH5_WIDE_PRICING 0
#endif

namespace {

constexpr int kLiteralSymbols = Lh5BlockWriter::kLiteralSymbols;
constexpr int kPositionSymbols = Lh5BlockWriter::kPositionSymbols;

// Lazy parsing: how many chain links are followed (a quarter of that once a good match is in
// hand), when a match is long enough to take without looking at the next position, and when a
// match is long enough to stop searching.
constexpr int kMaxChain = 128;
constexpr int kGoodLength = 8;
constexpr int kMaxLazy = 16;
constexpr int kNiceLength = 128;
// Lazy parsing has no prices: a 3-byte match this far back costs more bits than its literals.
constexpr int kTooFar = 4096;
// Priced parsing: the length of a match that is taken without pricing the positions it covers,
// and the length that ends the search for a longer one (which costs little: the longer the match
// taken, the more positions go without a search).
constexpr int kSufficientLength = 32;
constexpr int kPricedNice = 128;
// Bytes of the longer hash that priced parsing chains positions by.
constexpr int kLongHashBytes = 6;

std::uint32_t HashBytes(const std::uint8_t* p, int bytes, int bits) {
    std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    if (bytes == 4) v |= std::uint32_t(p[3]) << 24;
    return (v * 2654435761u) >> (32 - bits);
}

std::uint32_t HashLong(const std::uint8_t* p, int bits) {
    std::uint64_t v = 0;
    for (int i = 0; i < kLongHashBytes; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return static_cast<std::uint32_t>((v * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

// Length of the common prefix of a and b, at most max bytes; reads up to 7 bytes past it.
int CommonLength(const std::uint8_t* a, const std::uint8_t* b, int max) {
    int length = 0;
    while (length + 8 <= max) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (const std::uint64_t diff = x ^ y; diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return length + std::countr_zero(diff) / 8;
            else
                return length + std::countl_zero(diff) / 8;
        }
        length += 8;
    }
    while (length < max && a[length] == b[length]) ++length;
    return length;
}

constexpr std::uint32_t kUnreached = ~0u;

// The cheapest way to reach every offset of a stretch: by a literal, or by any length up to the
// longest match found at an earlier offset (each length from its nearest match). reach[1] to
// reach[n] start as kUnreached; prices are those of ReachPrices.
template <class Match, class Prices>
void PriceNarrow(const std::uint8_t* input, int n, const std::uint32_t* matchStart,
                 const Match* matchStore, const Prices& prices, int stepBits,
                 std::uint32_t* reach) {
    const std::uint32_t costMask = ~((1u << stepBits) - 1);
    // The cost of each offset goes on to the next in a register: through memory, each offset
    // would wait for the store of the one before.
    std::uint32_t current = 0;
    for (int k = 0; k < n; ++k, ++reach) {
        const std::uint32_t base = current & costMask;
        current = std::min(reach[1], base + prices.literal[input[k]]);
        int length = Lh5BlockWriter::kMinMatch;
        for (std::uint32_t m = matchStart[k]; m < matchStart[k + 1]; ++m) {
            const Match match = matchStore[m];
            const std::uint32_t withDistance =
                base + prices.distance[Lh5BlockWriter::PositionSymbol(match.distance - 1u)];
            for (; length <= match.length; ++length)
                reach[length] = std::min(reach[length], withDistance + prices.length[length]);
        }
        reach[1] = current;
    }
}

#if LH5_WIDE_PRICING
// PriceNarrow eight lengths at a time; the lanes past a match's longest get kUnreached, which
// leaves their entries as they are.
template <class Match, class Prices>
__attribute__((target("avx2"))) void
PriceWide(const std::uint8_t* input, int n, const std::uint32_t* matchStart,
          const Match* matchStore, const Prices& prices, int stepBits, std::uint32_t* reach) {
    const std::uint32_t costMask = ~((1u << stepBits) - 1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::uint32_t current = 0;
    for (int k = 0; k < n; ++k, ++reach) {
        const std::uint32_t base = current & costMask;
        current = std::min(reach[1], base + prices.literal[input[k]]);
        int length = Lh5BlockWriter::kMinMatch;
        for (std::uint32_t m = matchStart[k]; m < matchStart[k + 1]; ++m) {
            const Match match = matchStore[m];
            const __m256i withDistance = _mm256_set1_epi32(static_cast<int>(
                base + prices.distance[Lh5BlockWriter::PositionSymbol(match.distance - 1u)]));
            do {
                const __m256i price = _mm256_add_epi32(
                    withDistance,
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prices.length + length)));
                const __m256i past =
                    _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(match.length - length));
                auto* entries = reinterpret_cast<__m256i*>(reach + length);
                _mm256_storeu_si256(entries, _mm256_min_epu32(_mm256_loadu_si256(entries),
                                                              _mm256_or_si256(price, past)));
                length += 8;
            } while (length <= match.length);
            length = match.length + 1;
        }
        reach[1] = current;
    }
}
#endif

} // namespace

bool Lh5Encoder::WidePricingUsable() {
#if LH5_WIDE_PRICING
    static const bool usable = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return usable;
#else
    return false;
#endif
}

int Lh5Encoder::EncodeChunk(const std::uint8_t* data, int primed, int size, Parsing parsing,
                            const Writer& write) {
    input_ = data - primed;
    filled_ = primed + size;
    // A small chunk has few positions to tell apart: smaller tables, so that a small member does
    // not pay for clearing (and first touching) the large ones.
    const int widthBits = static_cast<int>(std::bit_width(static_cast<unsigned>(filled_)));
    hashBits_ = std::clamp(widthBits + 1, kMinHashBits, kHashBits);
    std::fill(head_, head_ + (1 << hashBits_), kNoPosition);
    std::fill(nearest3_, nearest3_ + (1 << (hashBits_ - 1)), kNoPosition);
    if (parsing == Parsing::Priced) std::fill(longHead_, longHead_ + (1 << hashBits_), kNoPosition);
    for (std::int32_t p = 0; p < primed && filled_ - p >= kMinMatch; ++p) {
        InsertHash(p);
        if (parsing == Parsing::Priced) InsertLongHash(p);
    }
    blocks_.Start(write);

    std::int32_t pos = primed;
    LazyState lazy;
    while (pos < filled_ && !blocks_.Failed()) {
        if (parsing == Parsing::Priced)
            pos = ParseStretch(pos, std::min(filled_, pos + kStretch));
        else
            pos = LazyStep(pos, lazy);
    }
    if (lazy.literalPending) blocks_.AddLiteral(input_[pos - 1]);
    return blocks_.Finish();
}

std::int32_t Lh5Encoder::LazyStep(std::int32_t pos, LazyState& state) {
    // The match found at one position is held back until the next position has been searched
    // too; a longer match there wins and the held position goes out as a literal.
    const int prevLength = state.matchLength;
    const int prevDistance = state.matchDistance;
    state.matchLength = kMinMatch - 1;
    if (filled_ - pos >= kMinMatch) {
        const Candidates candidates = InsertHash(pos);
        if (prevLength < kMaxLazy) {
            const Search search{prevLength >= kGoodLength ? kMaxChain / 4 : kMaxChain, kNiceLength,
                                kNiceLength, 0};
            Match matches[kMaxMatch];
            const int count = FindMatches(pos, candidates, prevLength,
                                          std::min(kMaxMatch, filled_ - pos), search, matches);
            if (count > 0) {
                const Match& longest = matches[count - 1];
                if (longest.length > kMinMatch || longest.distance <= kTooFar) {
                    state.matchLength = longest.length;
                    state.matchDistance = longest.distance;
                }
            }
        }
    }
    if (prevLength >= kMinMatch && state.matchLength <= prevLength) {
        blocks_.AddMatch(prevLength, prevDistance);
        const std::int32_t end = pos - 1 + prevLength;
        for (std::int32_t p = pos + 1; p < end && filled_ - p >= kMinMatch; ++p) InsertHash(p);
        state.literalPending = false;
        state.matchLength = kMinMatch - 1;
        return end;
    }
    if (state.literalPending) blocks_.AddLiteral(input_[pos - 1]);
    state.literalPending = true;
    return pos + 1;
}

std::int32_t Lh5Encoder::ParseStretch(std::int32_t start, std::int32_t end) {
    // First every position's matches, then the cheapest way through them.
    const Search search{kPricedLinks, kPricedNice, kPricedNice, kPricedLongLinks};
    std::uint32_t stored = 0;
    std::int32_t skipTo = start;
    for (std::int32_t i = start; i < end; ++i) {
        const int k = i - start;
        matchStart_[k] = stored;
        if (filled_ - i < kMinMatch) continue;
        Candidates candidates = InsertHash(i);
        candidates.longChain = InsertLongHash(i);
        if (i < skipTo) continue;
        const int maxLength = std::min(kMaxMatch, end - i);
        const int count =
            FindMatches(i, candidates, kMinMatch - 1, maxLength, search, matchStore_ + stored);
        stored += static_cast<std::uint32_t>(count);
        // A match this long is taken: the positions it covers are not searched, so the cheapest
        // way goes across it (and the work stays linear in its length).
        if (count > 0 && matchStore_[stored - 1].length >= kSufficientLength)
            skipTo = i + matchStore_[stored - 1].length;
    }
    const int n = end - start;
    matchStart_[n] = stored;

    // Prices from a code that counts the block so far and a greedy parse of the stretch (the
    // longest match wherever there is one): close to the code that the block will get.
    std::uint32_t literalFreq[kLiteralSymbols];
    std::uint32_t positionFreq[kPositionSymbols];
    std::copy(blocks_.LiteralFreq(), blocks_.LiteralFreq() + kLiteralSymbols, literalFreq);
    std::copy(blocks_.PositionFreq(), blocks_.PositionFreq() + kPositionSymbols, positionFreq);
    for (int at = 0; at < n;) {
        if (matchStart_[at + 1] == matchStart_[at]) {
            ++literalFreq[input_[start + at]];
            ++at;
            continue;
        }
        const Match longest = matchStore_[matchStart_[at + 1] - 1];
        ++literalFreq[256 + longest.length - kMinMatch];
        ++positionFreq[Lh5BlockWriter::PositionSymbol(static_cast<unsigned>(longest.distance - 1))];
        at += longest.length;
    }
    std::uint32_t literalPrice[kLiteralSymbols];
    std::uint32_t positionPrice[kPositionSymbols];
    Lh5BlockWriter::PricesFromFreq(literalFreq, kLiteralSymbols, literalPrice);
    Lh5BlockWriter::PricesFromFreq(positionFreq, kPositionSymbols, positionPrice);
    PriceStretch(start, n, literalPrice, positionPrice);
    EmitPath(start, n);
    return end;
}

void Lh5Encoder::PriceStretch(std::int32_t start, int n, const std::uint32_t* literalPrice,
                              const std::uint32_t* positionPrice) {
    ReachPrices prices;
    for (int byte = 0; byte < 256; ++byte) prices.literal[byte] = literalPrice[byte] << kStepBits;
    std::fill(std::begin(prices.length), std::end(prices.length), 0u);
    for (int length = kMinMatch; length <= kMaxMatch; ++length)
        prices.length[length] = literalPrice[256 + length - kMinMatch] << kStepBits |
                                static_cast<std::uint32_t>(length - 1);
    for (int symbol = 0; symbol < kPositionSymbols; ++symbol)
        prices.distance[symbol] =
            (positionPrice[symbol] +
             static_cast<std::uint32_t>(symbol > 1 ? symbol - 1 : 0) * Lh5BlockWriter::kPriceUnit)
            << kStepBits;
    std::fill(reach_ + 1, reach_ + n + 8, kUnreached);
#if LH5_WIDE_PRICING
    if (widePricing_) {
        PriceWide(input_ + start, n, matchStart_, matchStore_, prices, kStepBits, reach_);
        return;
    }
#endif
    PriceNarrow(input_ + start, n, matchStart_, matchStore_, prices, kStepBits, reach_);
}

void Lh5Encoder::EmitPath(std::int32_t start, int k) {
    int steps = 0;
    for (int at = k; at > 0; at -= StepLength(reach_[at]))
        path_[steps++] = static_cast<std::uint16_t>(at);
    while (steps > 0) {
        const int at = path_[--steps];
        const int length = StepLength(reach_[at]);
        if (length == 1) {
            blocks_.AddLiteral(input_[start + at - 1]);
            continue;
        }
        std::uint32_t m = matchStart_[at - length];
        while (matchStore_[m].length < length) ++m;
        blocks_.AddMatch(length, matchStore_[m].distance);
    }
}

Lh5Encoder::Candidates Lh5Encoder::InsertHash(std::int32_t pos) {
    const std::uint8_t* p = input_ + pos;
    std::int32_t& near = nearest3_[HashBytes(p, 3, hashBits_ - 1)];
    std::int32_t& head = head_[HashBytes(p, 4, hashBits_)];
    const Candidates candidates{near, head, kNoPosition};
    near = pos;
    prev_[pos & (kWindowSize - 1)] = head;
    head = pos;
    return candidates;
}

std::int32_t Lh5Encoder::InsertLongHash(std::int32_t pos) {
    std::int32_t& head = longHead_[HashLong(input_ + pos, hashBits_)];
    const std::int32_t chain = head;
    longPrev_[pos & (kWindowSize - 1)] = head;
    head = pos;
    return chain;
}

int Lh5Encoder::FindMatches(std::int32_t pos, const Candidates& candidates, int minLength,
                            int maxLength, const Search& search, Match* matches) const {
    int best = minLength;
    if (best >= maxLength) return 0;
    const int nice = std::min(search.nice, maxLength);
    int count = 0;
    // The oldest position still in reach; its chain link has been overwritten by pos itself.
    const std::int32_t limit = pos - kWindowSize;
    const std::uint8_t* scan = input_ + pos;
    auto consider = [&](std::int32_t candidate) {
        const std::uint8_t* match = input_ + candidate;
        if (match[best] != scan[best] || match[0] != scan[0] || match[1] != scan[1]) return false;
        const int length = CommonLength(scan, match, maxLength);
        if (length <= best) return false;
        best = length;
        matches[count++] =
            Match{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - candidate)};
        return length >= nice;
    };
    // Follows a chain until a match is long enough or the links run out; true in the first case.
    auto follow = [&](std::int32_t candidate, const std::int32_t* links, int linksLeft) {
        bool cut = false;
        for (; candidate >= limit; candidate = links[candidate & (kWindowSize - 1)]) {
            if (consider(candidate)) return true;
            if (--linksLeft <= 0 || candidate == limit) break;
            if (!cut && best >= search.good) {
                cut = true;
                linksLeft /= 4;
                if (linksLeft == 0) break;
            }
        }
        return false;
    };
    // The nearest 3-byte match first; the chains hold the positions that share 4 bytes and
    // those that share the longer hash.
    if (candidates.nearest3 >= limit && consider(candidates.nearest3)) return count;
    if (follow(candidates.chain, prev_, search.chain)) return count;
    if (search.longChain > 0) follow(candidates.longChain, longPrev_, search.longChain);
    return count;
}
