#include "tools/lha/lh5_encoder.h"

#include "platform/system.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The priced parse's two widest loops (the pricing; the hashes of eight positions at a time) are
// built twice, for the baseline processor and for one with AVX2, and chosen at run time. (Not on
// Windows, where GCC does not align the stack for spilled AVX registers.)
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define LH5_WIDE_LOOPS 1
#include <immintrin.h>
#else
#define LH5_WIDE_LOOPS 0
#endif

namespace {

constexpr int kLiteralSymbols = Lh5BlockWriter::kLiteralSymbols;
constexpr int kPositionSymbols = Lh5BlockWriter::kPositionSymbols;

// Lazy parsing: how many chain links are followed (a quarter of that after a match of
// kGoodLength), when a match is long enough to take without looking at the next position, and
// when a match is long enough to stop searching.
constexpr int kMaxChain = 128;
constexpr int kGoodLength = 8;
constexpr int kMaxLazy = 16;
constexpr int kNiceLength = 128;
// Lazy parsing has no prices: a 3-byte match this far back costs more bits than its literals.
constexpr int kTooFar = 4096;
// Priced parsing: the length of a match that is taken without a full search at the positions it
// covers (but for the first few of them), and the length that ends the search for a longer one
// (which costs little: the longer the match taken, the more positions go without a search).
constexpr int kSufficientLength = 10;
constexpr int kSearchedAfterLong = 2;
constexpr int kPricedNice = 128;
// The positions covered by such a match past those first few are not searched but for its last
// kEndSearched (with a short search, kCoveredLinks and kCoveredLongLinks); before those, they
// take the matches that reach beyond it from the ones found kEndSearched before its end, where
// they run back to.
constexpr int kEndSearched = 2;
constexpr int kCoveredLinks = 1;
constexpr int kCoveredLongLinks = 4;
// In data that has gone this many literals without a match, a match this short is the chance
// kind: its length symbol would lengthen the codes of some literals in a block whose literal code
// is otherwise flat, which costs more than the match saves. Such a match goes out as literals.
constexpr int kChanceRun = 2048;
constexpr int kChanceMatch = 4;
// The incompressibility test looks for a match at every this many positions.
constexpr int kProbeStep = 4;
// Bytes of the longer hash that priced parsing chains positions by.
constexpr int kLongHashBytes = 6;
// The hashes' multipliers: Knuth's golden-ratio one, and for the longer hash's last two bytes
// another odd one (with the same one, positions whose two parts add up alike would collide).
constexpr std::uint32_t kShortHashFactor = 2654435761u;
constexpr std::uint32_t kLongHashFactor = 0xC2B2AE35u;
// Priced parsing asks for the table entries of the position this far ahead, so that they are
// at hand when its turn comes (the search in between keeps the processor from reaching them).
constexpr int kPrefetchAhead = 8;
static_assert(kPrefetchAhead <= 8); // the hashes are made eight positions ahead

// The 8 bytes at p as a little-endian number, whatever the machine's order, so that the hashes
// and with them the archive are the same everywhere.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) swapped |= ((v >> (8 * i)) & 0xFF) << (8 * (7 - i));
        v = swapped;
    }
    return v;
}

std::uint32_t HashShort(std::uint64_t bytes, int count, int bits) {
    const auto v = static_cast<std::uint32_t>(bytes) & (count == 4 ? 0xFFFFFFFFu : 0xFFFFFFu);
    return (v * kShortHashFactor) >> (32 - bits);
}

// The first 4 bytes' product is the 4-byte hash's, so that eight positions' take two 32-bit
// vector products: a 64-bit one would take several.
std::uint32_t HashLong(std::uint64_t bytes, int bits) {
    static_assert(kLongHashBytes == 6);
    const auto first = static_cast<std::uint32_t>(bytes);
    const auto last = static_cast<std::uint32_t>(bytes >> 32) & 0xFFFFu;
    return (first * kShortHashFactor + last * kLongHashFactor) >> (32 - bits);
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
                 const Match* matchStore, const std::uint16_t* firstLength, const Prices& prices,
                 int stepBits, std::uint32_t* reach) {
    const std::uint32_t costMask = ~((1u << stepBits) - 1);
    // The cost of each offset goes on to the next in a register: through memory, each offset
    // would wait for the store of the one before.
    std::uint32_t current = 0;
    for (int k = 0; k < n; ++k, ++reach) {
        const std::uint32_t base = current & costMask;
        current = std::min(reach[1], base + prices.literal[input[k]]);
        int length = firstLength[k];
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

#if LH5_WIDE_LOOPS
// PriceNarrow eight lengths at a time; the lanes past a match's longest get kUnreached, which
// leaves their entries as they are.
template <class Match, class Prices>
__attribute__((target("avx2"))) void
PriceWide(const std::uint8_t* input, int n, const std::uint32_t* matchStart,
          const Match* matchStore, const std::uint16_t* firstLength, const Prices& prices,
          int stepBits, std::uint32_t* reach) {
    const std::uint32_t costMask = ~((1u << stepBits) - 1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::uint32_t current = 0;
    for (int k = 0; k < n; ++k, ++reach) {
        const std::uint32_t base = current & costMask;
        current = std::min(reach[1], base + prices.literal[input[k]]);
        int length = firstLength[k];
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

// HashShort(.., 3, bits - 1), HashShort(.., 4, bits) and HashLong(.., bits) of the eight positions
// from p, a lane each; reads p[0, 16).
__attribute__((target("avx2"))) void HashEight(const std::uint8_t* p, int bits,
                                               std::uint32_t* near3, std::uint32_t* chain,
                                               std::uint32_t* longChain) {
    const __m256i bytes =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    // Lane j: the 4 bytes from j (lanes 4 to 7 in the upper half, from the same 16 bytes).
    const __m256i words = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 7, 5, 6, 7,
                                8, 6, 7, 8, 9, 7, 8, 9, 10));
    const __m256i golden = _mm256_set1_epi32(static_cast<int>(kShortHashFactor));
    const __m256i four = _mm256_mullo_epi32(words, golden);
    const __m256i three =
        _mm256_mullo_epi32(_mm256_and_si256(words, _mm256_set1_epi32(0xFFFFFF)), golden);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chain),
                        _mm256_srl_epi32(four, _mm_cvtsi32_si128(32 - bits)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(near3),
                        _mm256_srl_epi32(three, _mm_cvtsi32_si128(33 - bits)));
    // Lane j: the 2 bytes from j + 4, zero above.
    const __m256i last = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(4, 5, -1, -1, 5, 6, -1, -1, 6, 7, -1, -1, 7, 8, -1, -1, 8, 9, -1,
                                -1, 9, 10, -1, -1, 10, 11, -1, -1, 11, 12, -1, -1));
    const __m256i longer = _mm256_add_epi32(
        four, _mm256_mullo_epi32(last, _mm256_set1_epi32(static_cast<int>(kLongHashFactor))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(longChain),
                        _mm256_srl_epi32(longer, _mm_cvtsi32_si128(32 - bits)));
}
#endif

} // namespace

bool Lh5Encoder::WideLoopsUsable() {
#if LH5_WIDE_LOOPS
    return plat::ProcessorHas(plat::CpuFeature::Avx2);
#else
    return false;
#endif
}

int Lh5Encoder::EncodeChunk(const std::uint8_t* data, int primed, int size, Parsing parsing,
                            const Writer& write) {
    input_ = data - primed;
    filled_ = primed + size;
    // A small chunk has few positions to tell apart: smaller tables, so that a small member does
    // not pay for clearing (and first touching) the large ones. One 4-byte head for each position
    // or two: twice that many took more time (each page costs a fault) and saved 0.002 %.
    const int widthBits = static_cast<int>(std::bit_width(static_cast<unsigned>(filled_)));
    hashBits_ = std::clamp(widthBits, kMinHashBits, kHashBits);
    blocks_.Start(write);
    literalRun_ = 0;
    if (narrowHeadsUsable_ && filled_ < kNoNarrowPosition)
        EncodeWith<std::uint16_t>(primed, parsing);
    else
        EncodeWith<std::int32_t>(primed, parsing);
    return blocks_.Finish();
}

template <class Entry> void Lh5Encoder::EncodeWith(int primed, Parsing parsing) {
    // Made, not cleared: the chains in use are emptied below.
    Heads<Entry>& heads = *new (headsRoom_) Heads<Entry>;
    const auto empty = static_cast<Entry>(sizeof(Entry) == 2 ? kNoNarrowPosition : kNoPosition);
    std::fill(heads.chain, heads.chain + (1 << hashBits_), empty);
    std::fill(heads.nearest3, heads.nearest3 + (1 << (hashBits_ - 1)), empty);
    if (parsing == Parsing::Priced)
        std::fill(heads.longChain, heads.longChain + (1 << hashBits_), empty);
    chainedTo_ = 0;
    ChainUpTo<Entry>(primed, parsing == Parsing::Priced);
    probedTo_ = kNoPosition;
    std::int32_t pos = primed;
    LazyState lazy;
    while (pos < filled_ && !blocks_.Failed()) {
        if (parsing == Parsing::Priced)
            pos = ParseStretch<Entry>(pos, std::min(filled_, pos + kStretch));
        else
            pos = LazyStep<Entry>(pos, lazy);
    }
    if (lazy.literalPending) blocks_.AddLiteral(input_[pos - 1]);
}

template <class Entry> std::int32_t Lh5Encoder::LazyStep(std::int32_t pos, LazyState& state) {
    // The match found at one position is held back until the next position has been searched
    // too; a longer match there wins and the held position goes out as a literal.
    const int prevLength = state.matchLength;
    const int prevDistance = state.matchDistance;
    state.matchLength = kMinMatch - 1;
    if (filled_ - pos >= kMinMatch) {
        const Candidates candidates = InsertHash<Entry>(pos);
        if (prevLength < kMaxLazy) {
            constexpr Search search{kMaxChain, kNiceLength, 0};
            constexpr Search goodSearch{kMaxChain / 4, kNiceLength, 0};
            Match matches[kMaxMatch];
            const int most = std::min(kMaxMatch, filled_ - pos);
            const int count =
                prevLength >= kGoodLength
                    ? FindMatches<goodSearch>(pos, candidates, prevLength, most, matches)
                    : FindMatches<search>(pos, candidates, prevLength, most, matches);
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
        for (std::int32_t p = pos + 1; p < end && filled_ - p >= kMinMatch; ++p)
            InsertHash<Entry>(p);
        state.literalPending = false;
        state.matchLength = kMinMatch - 1;
        return end;
    }
    if (state.literalPending) blocks_.AddLiteral(input_[pos - 1]);
    state.literalPending = true;
    return pos + 1;
}

template <class Entry> std::int32_t Lh5Encoder::ParseStretch(std::int32_t start, std::int32_t end) {
    if (end - start == kStretch && LooksIncompressible(start)) {
        blocks_.AddLiterals(input_ + start, kStretch);
        literalRun_ += kStretch;
        return end;
    }
    ChainUpTo<Entry>(start, true);
    chainedTo_ = end;
    // First every position's matches, then the cheapest way through them.
    constexpr Search search{kPricedLinks, kPricedNice, kPricedLongLinks};
    constexpr Search coveredSearch{kCoveredLinks, kPricedNice, kCoveredLongLinks};
    std::uint32_t stored = 0;
    std::int32_t skipTo = start;
    std::int32_t coveredFrom = start;
    // The matches near the end of the long match that covers skipTo's positions.
    Tail tails[kMaxMatchesAt];
    // The hashes of the positions from start, eight at a time, by stretch offset modulo 16.
    HashRing ring;
    FillHashes(start, ring, 0);
    // The last position with the bytes of a match, in a register: the stores below could be to
    // filled_ as far as the compiler knows.
    const std::int32_t lastFull = filled_ - kMinMatch;
    // Puts position i (stretch offset k) on the chains; the chains' candidates before it.
    auto chain = [&](std::int32_t i, int k) {
        if ((k & 7) == 0) FillHashes(i + 8, ring, (k + 8) & 15);
        const int slot = k & 15;
        const Hashes hashes{ring.near3[slot], ring.chain[slot], ring.longChain[slot]};
        if (i + kPrefetchAhead <= lastFull) {
            const int ahead = (k + kPrefetchAhead) & 15;
            PrefetchHeads<Entry>(
                Hashes{ring.near3[ahead], ring.chain[ahead], ring.longChain[ahead]});
        }
        Candidates candidates = InsertHash<Entry>(i, hashes);
        candidates.longChain = InsertLongHash<Entry>(i, hashes);
        return candidates;
    };
    for (std::int32_t i = start; i < end; ++i) {
        int k = i - start;
        matchStart_[k] = stored;
        firstLength_[k] = kMinMatch;
        if (i > lastFull) continue; // too near the end for a match, or for hashes after it
        const bool covered = i < skipTo;
        if (covered && i - coveredFrom >= kSearchedAfterLong && i < skipTo - kEndSearched) {
            // Lengths up to the long match's end add little to what it reaches itself, and
            // pricing them would make the work grow with the square of its length: the positions
            // up to its last few take the matches found near its end, in a loop of their own.
            // (Each long match starts such a run once: skipTo only grows.)
            chain(i, k);
            const std::int32_t runEnd = skipTo - kEndSearched;
            const int tailCount = FindTails<search, Entry>(runEnd, end, runEnd - i, tails);
            for (;;) {
                firstLength_[k] = static_cast<std::uint16_t>(skipTo - i + 1);
                const int maxLength = std::min(kMaxMatch, end - i);
                int last = skipTo - i;
                const int before = runEnd - i;
                for (int t = 0; t < tailCount && last < maxLength; ++t) {
                    if (tails[t].back < before) continue;
                    const int length = std::min(maxLength, before + tails[t].match.length);
                    if (length <= last) continue;
                    matchStore_[stored++] =
                        Match{static_cast<std::uint16_t>(length), tails[t].match.distance};
                    last = length;
                }
                if (i + 1 == runEnd) break;
                ++i;
                ++k;
                matchStart_[k] = stored;
                chain(i, k);
            }
            continue;
        }
        const Candidates candidates = chain(i, k);
        const int maxLength = std::min(kMaxMatch, end - i);
        // A long match's last few positions get a short search.
        const int count =
            !covered || i - coveredFrom < kSearchedAfterLong
                ? FindMatches<search>(i, candidates, kMinMatch - 1, maxLength, matchStore_ + stored)
                : FindMatches<coveredSearch>(i, candidates, kMinMatch - 1, maxLength,
                                             matchStore_ + stored);
        stored += static_cast<std::uint32_t>(count);
        // A match this long gets no full search at the positions it covers (the work would grow
        // with the square of its length): its first few get one, since a nearer match often
        // starts a byte or two later, its last few a short one, and those between take the
        // matches found near its end.
        if (!covered && count > 0 && matchStore_[stored - 1].length >= kSufficientLength) {
            skipTo = i + matchStore_[stored - 1].length;
            coveredFrom = i + 1;
        }
    }
    const int n = end - start;
    matchStart_[n] = stored;

    PriceStretch(start, n);
    EmitPath(start, n);
    return end;
}

bool Lh5Encoder::LooksIncompressible(std::int32_t start) {
    // The pairs of equal bytes among every kSampleStep-th: about n (n - 1) / 256 of n random
    // bytes, far more for text or programs, whose bytes are far from even. At most
    // n (n - 1) / 2^7.9 passes. (Only a quick look before the test that counts.)
    constexpr int kSampleStep = 4;
    constexpr std::uint64_t kSamples = kStretch / kSampleStep;
    std::uint32_t counts[256] = {};
    for (int i = 0; i < kStretch; i += kSampleStep) ++counts[input_[start + i]];
    std::uint64_t pairs = 0;
    for (const std::uint32_t count : counts) pairs += std::uint64_t{count} * count - count;
    constexpr std::uint64_t kEvenness = 239; // 2^7.9
    if (pairs * kEvenness > kSamples * (kSamples - 1)) return false;
    // Every kProbeStep-th position's 5 bytes against the last earlier position with the same hash
    // of 4: a match that long would be worth a search. Every position is put in the table, so a
    // repeat of kProbeStep + 4 bytes or more is missed only where each of its positions' entries
    // has been taken by another, which is as good as never. The table goes on from the last test
    // where that reached the window, as it does in a run of random stretches.
    const std::int32_t from = std::max<std::int32_t>(0, start - kWindowSize);
    if (probedTo_ < from) {
        std::fill(std::begin(probe_), std::end(probe_), kNoPosition);
        probedTo_ = from;
    }
    const std::int32_t end = start + kStretch;
    // A position's 4 bytes are the low ones of bytes, the 8 read from it.
    auto hashOf = [](std::uint64_t bytes) {
        return static_cast<std::uint32_t>(bytes) * 0x9E3779B1u >> (32 - kProbeBits);
    };
    std::int32_t p = probedTo_;
    for (; p < start; ++p) probe_[hashOf(Load64(input_ + p))] = p;
    // From the stretch's start, the first of every kProbeStep positions is looked up before it goes
    // in; the 8 bytes read for it hold the others' 4.
    static_assert(kStretch % kProbeStep == 0 && kProbeStep - 1 + 4 <= 8);
    bool matched = false;
    while (p < end) {
        const std::uint64_t bytes = Load64(input_ + p);
        const std::uint32_t hash = hashOf(bytes);
        const std::int32_t earlier = probe_[hash];
        constexpr std::uint64_t kFiveBytes = (std::uint64_t{1} << 40) - 1;
        matched =
            p - earlier <= kWindowSize && ((Load64(input_ + earlier) ^ bytes) & kFiveBytes) == 0;
        probe_[hash] = p++;
        if (matched) break;
        for (int j = 1; j < kProbeStep; ++j) probe_[hashOf(bytes >> (8 * j))] = p++;
    }
    probedTo_ = p;
    return !matched;
}

template <class Entry> void Lh5Encoder::ChainUpTo(std::int32_t start, bool longChains) {
    for (std::int32_t p = std::max(chainedTo_, start - kWindowSize);
         p < start && filled_ - p >= kMinMatch; ++p) {
        const Hashes hashes = HashesAt(p);
        InsertHash<Entry>(p, hashes);
        if (longChains) InsertLongHash<Entry>(p, hashes);
    }
    chainedTo_ = std::max(chainedTo_, start);
}

void Lh5Encoder::PriceStretch(std::int32_t start, int n) {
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
#if LH5_WIDE_LOOPS
    if (wideLoops_) {
        PriceWide(input_ + start, n, matchStart_, matchStore_, firstLength_, prices, kStepBits,
                  reach_);
        return;
    }
#endif
    PriceNarrow(input_ + start, n, matchStart_, matchStore_, firstLength_, prices, kStepBits,
                reach_);
}

void Lh5Encoder::EmitPath(std::int32_t start, int k) {
    // The steps' ends, from the last: in the first lengths' room, which pricing is done with
    // (a page or four fewer for a small member to touch).
    std::uint16_t* path = firstLength_;
    int steps = 0;
    for (int at = k; at > 0; at -= StepLength(reach_[at]))
        path[steps++] = static_cast<std::uint16_t>(at);
    // Literals go out a run at a time: the steps of a run are next to each other.
    int literalsFrom = 0;
    int literalsTo = 0;
    while (steps > 0) {
        const int at = path[--steps];
        const int length = StepLength(reach_[at]);
        if (length == 1 || (length <= kChanceMatch && literalRun_ >= kChanceRun)) {
            literalsTo = at;
            literalRun_ += length;
            continue;
        }
        if (literalsTo > literalsFrom)
            blocks_.AddLiterals(input_ + start + literalsFrom, literalsTo - literalsFrom);
        literalsFrom = literalsTo = at;
        literalRun_ = 0;
        std::uint32_t m = matchStart_[at - length];
        while (matchStore_[m].length < length) ++m;
        blocks_.AddMatch(length, matchStore_[m].distance);
    }
    blocks_.AddLiterals(input_ + start + literalsFrom, literalsTo - literalsFrom);
}

template <Lh5Encoder::Search search, class Entry>
int Lh5Encoder::FindTails(std::int32_t pos, std::int32_t end, int most, Tail* tails) const {
    // pos is not on the chains yet, nor are the positions up to most before it: a match from
    // one of those is missed, but the rest are found as at any position.
    const Hashes hashes = HashesAt(pos);
    const Heads<Entry>& heads = HeadsOf<Entry>();
    const Candidates candidates{Position(heads.nearest3[hashes.near3]),
                                Position(heads.chain[hashes.chain]),
                                Position(heads.longChain[hashes.longChain])};
    Match found[kMaxMatchesAt];
    const int count =
        FindMatches<search>(pos, candidates, kMinMatch - 1, std::min(kMaxMatch, end - pos), found);
    int kept = 0;
    for (int t = 0; t < count; ++t) {
        const std::uint8_t* here = input_ + pos;
        const std::uint8_t* there = here - found[t].distance;
        const int limit = std::min<std::int32_t>(most, pos - found[t].distance);
        int back = 0;
        while (back < limit && here[-1 - back] == there[-1 - back]) ++back;
        if (back > 0) tails[kept++] = Tail{found[t], back};
    }
    return kept;
}

Lh5Encoder::Hashes Lh5Encoder::HashesAt(std::int32_t pos) const {
    const std::uint64_t bytes = Load64(input_ + pos);
    return Hashes{HashShort(bytes, 3, hashBits_ - 1), HashShort(bytes, 4, hashBits_),
                  HashLong(bytes, hashBits_)};
}

void Lh5Encoder::FillHashes(std::int32_t from, HashRing& ring, int at) const {
    if (filled_ - from < kMinMatch) return;
#if LH5_WIDE_LOOPS
    if (wideLoops_) {
        HashEight(input_ + from, hashBits_, ring.near3 + at, ring.chain + at, ring.longChain + at);
        return;
    }
#endif
    for (int j = 0; j < 8; ++j) {
        const Hashes hashes = HashesAt(from + j);
        ring.near3[at + j] = hashes.near3;
        ring.chain[at + j] = hashes.chain;
        ring.longChain[at + j] = hashes.longChain;
    }
}

template <class Entry> void Lh5Encoder::PrefetchHeads(const Hashes& hashes) const {
    const Heads<Entry>& heads = HeadsOf<Entry>();
    __builtin_prefetch(&heads.nearest3[hashes.near3], 1);
    __builtin_prefetch(&heads.chain[hashes.chain], 1);
    __builtin_prefetch(&heads.longChain[hashes.longChain], 1);
}

template <class Entry>
Lh5Encoder::Candidates Lh5Encoder::InsertHash(std::int32_t pos, const Hashes& hashes) {
    Heads<Entry>& heads = HeadsOf<Entry>();
    Entry& near = heads.nearest3[hashes.near3];
    Entry& head = heads.chain[hashes.chain];
    const Candidates candidates{Position(near), Position(head), kNoPosition};
    near = static_cast<Entry>(pos);
    prev_[pos & (kWindowSize - 1)] = LinkTo(pos, candidates.chain);
    head = static_cast<Entry>(pos);
    return candidates;
}

template <class Entry>
std::int32_t Lh5Encoder::InsertLongHash(std::int32_t pos, const Hashes& hashes) {
    Entry& head = HeadsOf<Entry>().longChain[hashes.longChain];
    const std::int32_t chain = Position(head);
    longPrev_[pos & (kWindowSize - 1)] = LinkTo(pos, chain);
    head = static_cast<Entry>(pos);
    return chain;
}

template <Lh5Encoder::Search search>
inline int Lh5Encoder::FindMatches(std::int32_t pos, const Candidates& candidates, int minLength,
                                   int maxLength, Match* matches) const {
    int best = minLength;
    if (best >= maxLength) return 0;
    const int nice = std::min(search.nice, maxLength);
    int count = 0;
    // The oldest position still in reach; its chain link has been overwritten by pos itself.
    const std::int32_t limit = pos - kWindowSize;
    const std::uint8_t* scan = input_ + pos;
    // A candidate can be longer than best only where its bytes at best - 1 and best agree: two
    // bytes that sort out most candidates before the full compare.
    std::uint16_t tail;
    std::memcpy(&tail, scan + best - 1, 2);
    // Keeps the candidate's match if it is longer; true if it is long enough to end the search.
    auto consider = [&](std::int32_t candidate) {
        const std::uint8_t* match = input_ + candidate;
        std::uint16_t matchTail;
        std::memcpy(&matchTail, match + best - 1, 2);
        if (matchTail != tail) return false;
        const int length = CommonLength(scan, match, maxLength);
        if (length <= best) return false;
        best = length;
        std::memcpy(&tail, scan + best - 1, 2);
        matches[count++] =
            Match{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - candidate)};
        return length >= nice;
    };
    // Follows a chain until a match is long enough or the links run out; true in the first case.
    // Positions from seen on have had their turn already. Returns with seen at the oldest
    // position it has tried (limit once the chain has run out).
    auto follow = [&](std::int32_t candidate, const std::uint16_t* links, int linksLeft,
                      std::int32_t& seen) {
        const std::int32_t tried = seen;
        for (; candidate >= limit; candidate -= links[candidate & (kWindowSize - 1)]) {
            if (candidate < tried && consider(candidate)) return true;
            seen = candidate;
            if (--linksLeft <= 0 || candidate == limit) return false;
        }
        seen = limit;
        return false;
    };
    // The nearest 3-byte match first; the chains hold the positions that share 4 bytes and
    // those that share the longer hash. Those of the second that are nearer than where the
    // first stopped share 4 bytes too, and so have been tried.
    // When both chains start at one position, the 4-byte chain has nothing to add: what it holds
    // after that position is shorter, or on the longer chain too.
    std::int32_t seen = pos;
    {
        // Whether the nearest 3-byte candidate matches is as good as random: it is measured on
        // one word with no branch on its bytes (one that is out of reach, or first on the 4-byte
        // chain anyway, measures 0).
        const std::int32_t nearest = candidates.nearest3;
        const bool inReach = nearest >= limit && nearest != candidates.chain;
        const std::int32_t at = inReach ? nearest : pos;
        const std::uint64_t diff =
            (Load64(input_ + at) ^ Load64(scan)) | static_cast<std::uint64_t>(!inReach);
        int length = std::countr_zero(diff) / 8;
        if (length == 8) length = CommonLength(scan, input_ + at, maxLength);
        length = std::min(length, maxLength);
        const bool longer = length > best;
        matches[count] =
            Match{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - at)};
        count += longer ? 1 : 0;
        best = longer ? length : best;
        if (best >= nice) return count;
        std::memcpy(&tail, scan + best - 1, 2);
    }
    const bool longFirst = search.longChain > 0 && candidates.chain == candidates.longChain;
    if (!longFirst && follow(candidates.chain, prev_, search.chain, seen)) return count;
    if (search.longChain > 0 && seen != limit)
        follow(candidates.longChain, longPrev_, search.longChain, seen);
    return count;
}
