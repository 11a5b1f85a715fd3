// Encoder of the LZH -lh5- method: LZ77 over an 8192-byte window, with matches found over hash
// chains, and blocks coded with Huffman codes from their own statistics (Lh5BlockWriter).
#pragma once

#include "tools/lha/lh5_blocks.h"

#include <cstddef>
#include <cstdint>
#include <new>

class Lh5Encoder {
  public:
    static constexpr int kWindowSize = 8192;
    // A member is encoded in chunks of this many bytes, each on its own: its blocks end with it,
    // its prices start afresh, and its matches reach back into the previous window only. So the
    // chunks of a large member can be made on several threads with the same result.
    static constexpr int kChunkSize = 1024 * 1024;
    // Bytes after a chunk that the encoder reads (word-wide compares, hashes): they must be 0.
    static constexpr int kSlack = 16;

    using Writer = Lh5BlockWriter::Writer;

    // Lazy: greedy matching with one step of lookahead (fast). Priced: the cheapest sequence of
    // literals and matches under bit prices taken from the block codes.
    enum class Parsing { Lazy, Priced };

    // User-provided, so that making one (in a working set, or by make_unique) leaves the large
    // tables uninitialised: each is written before it is read, and clearing them would cost a
    // small member more than its encoding.
    Lh5Encoder() {}

    // Priced parsing has loops built for AVX2 (the pricing, the hashes), taken where the processor
    // has it; the baseline ones give the same bytes. This takes the baseline ones on any processor.
    void UseBaselineLoops() { wideLoops_ = false; }
    // A chunk of fewer positions than 2^16 - 1 has its chains' heads in two bytes each, which
    // gives the same bytes as four. This takes four bytes for any chunk.
    void UseWideHeads() { narrowHeadsUsable_ = false; }

    // Encodes data[0, size) (size at most kChunkSize) with data[-primed, 0) (primed at most
    // kWindowSize) as the window it starts with, and data[size, size + kSlack) zero. The packed
    // bits go to write, the last byte filled with zero bits; returns the number of those.
    int EncodeChunk(const std::uint8_t* data, int primed, int size, Parsing parsing,
                    const Writer& write);

  private:
    static constexpr int kMinMatch = 3;
    static constexpr int kMaxMatch = 256;
    // Bits of the 4-byte hash (the 3-byte one has a bit less): at most kHashBits, fewer for a
    // chunk with fewer positions.
    static constexpr int kHashBits = 17;
    static constexpr int kMinHashBits = 10;
    static constexpr std::int32_t kNoPosition = -(1 << 30);
    static constexpr int kStretch = 8192; // positions priced together
    // Priced parsing follows a few links on the chain of 4-byte hashes (the nearest matches, the
    // short ones among them), then more on the chain of longer hashes (where long ones are).
    static constexpr int kPricedLinks = 2;
    static constexpr int kPricedLongLinks = 48;
    // The nearest 3-byte match and the chains' matches: kept for one position at most.
    static constexpr int kMaxMatchesAt = 1 + kPricedLinks + kPricedLongLinks;

    struct Match {
        std::uint16_t length;
        std::uint16_t distance;
    };
    struct Search {
        int chain;     // chain links to follow at most
        int nice;      // a match this long ends the search
        int longChain; // links to follow on the chain of longer hashes after the first chain
    };
    struct LazyState {
        int matchLength = kMinMatch - 1; // the match held back from the previous position
        int matchDistance = 0;
        bool literalPending = false; // the previous position's byte is still to be sent
    };
    // The hashes of the bytes at one position, from one read of them.
    struct Hashes {
        std::uint32_t near3;
        std::uint32_t chain;
        std::uint32_t longChain;
    };
    // The nearest earlier position with the same 3-byte hash, and the head of the chain of
    // positions with the same 4-byte hash.
    struct Candidates {
        std::int32_t nearest3;
        std::int32_t chain;
        std::int32_t longChain; // the head of the chain of longer hashes (priced parsing)
    };

    // The chains' heads: positions, kNoPosition where a chain is empty. A chunk of fewer than
    // kNoNarrowPosition positions keeps them in two bytes, kNoNarrowPosition for empty: half the
    // pages to clear and touch, which cost a small member more than its encoding does.
    static constexpr std::uint16_t kNoNarrowPosition = 0xFFFF;
    template <class Entry> struct Heads {
        Entry chain[1 << kHashBits];
        Entry nearest3[1 << (kHashBits - 1)];
        Entry longChain[1 << kHashBits];
    };
    static std::int32_t Position(std::int32_t entry) { return entry; }
    static std::int32_t Position(std::uint16_t entry) {
        return entry == kNoNarrowPosition ? kNoPosition : entry;
    }
    // The heads of the chunk being encoded, made in headsRoom_ by EncodeWith.
    template <class Entry> Heads<Entry>& HeadsOf() {
        return *std::launder(reinterpret_cast<Heads<Entry>*>(headsRoom_));
    }
    template <class Entry> const Heads<Entry>& HeadsOf() const {
        return *std::launder(reinterpret_cast<const Heads<Entry>*>(headsRoom_));
    }

    // Priming, then the parse; Entry is that of the heads for the chunk's size.
    template <class Entry> void EncodeWith(int primed, Parsing parsing);

    Hashes HashesAt(std::int32_t pos) const;
    // The hashes of 16 positions, made eight at a time into either half.
    struct HashRing {
        std::uint32_t near3[16];
        std::uint32_t chain[16];
        std::uint32_t longChain[16];
    };
    // The hashes of the positions from to from + 7, into ring's slots from at (0 or 8); nothing
    // where from has no 3 bytes.
    void FillHashes(std::int32_t from, HashRing& ring, int at) const;
    template <class Entry> void PrefetchHeads(const Hashes& hashes) const;
    template <class Entry> Candidates InsertHash(std::int32_t pos, const Hashes& hashes);
    template <class Entry> Candidates InsertHash(std::int32_t pos) {
        return InsertHash<Entry>(pos, HashesAt(pos));
    }
    // Puts pos on the chain of its longer hash; returns the chain's head before it.
    template <class Entry> std::int32_t InsertLongHash(std::int32_t pos, const Hashes& hashes);
    // The matches at pos longer than minLength, each longer than the one before and as near as
    // possible for its length; returns their count. Built for each search and inlined where it
    // is called, at every position.
    template <Search search>
    [[gnu::always_inline]] int FindMatches(std::int32_t pos, const Candidates& candidates,
                                           int minLength, int maxLength, Match* matches) const;

    // A match at some position, and how many bytes before that position it runs back.
    struct Tail {
        Match match;
        int back;
    };
    // The matches found at pos (not yet on the chains) that run back at least a byte, and how
    // far, up to most bytes; returns their count (at most kMaxMatchesAt).
    template <Search search, class Entry>
    int FindTails(std::int32_t pos, std::int32_t end, int most, Tail* tails) const;

    // Parsing: each returns the position after what it has added to the blocks.
    template <class Entry> std::int32_t LazyStep(std::int32_t pos, LazyState& state);
    template <class Entry> std::int32_t ParseStretch(std::int32_t start, std::int32_t end);
    // Whether the whole stretch from start looks like random bytes: its bytes about as evenly
    // spread as those of random data, and no 5 bytes of it found again within the window. Such a
    // stretch goes out as literals, without a search (compressed images and sounds are like
    // that); it is put on the chains only when a stretch after it is searched.
    bool LooksIncompressible(std::int32_t start);
    // Puts the positions in reach of start that are not on the chains yet on them, and with
    // longChains on the chains of longer hashes too (only priced parsing follows those).
    template <class Entry> void ChainUpTo(std::int32_t start, bool longChains);
    // Prices laid out as the reach_ entries they add to; the lengths are padded for vector loads
    // past the longest.
    struct ReachPrices {
        std::uint32_t literal[256];
        std::uint32_t length[kMaxMatch + 8];
        std::uint32_t distance[Lh5BlockWriter::kPositionSymbols];
    };
    // The cheapest way to each offset of the stretch of n positions from start, at prices from
    // the block so far and the stretch's greedy parse. (The counts and prices are gone from the
    // stack when the path is sent, which sends blocks, whose planning goes deep.)
    [[gnu::noinline]] void PriceStretch(std::int32_t start, int n);
    void EmitPath(std::int32_t start, int k); // the cheapest steps to stretch offset k

    static bool WideLoopsUsable();

    Lh5BlockWriter blocks_;
    bool wideLoops_ = WideLoopsUsable();

    // The chunk with its window before it; positions count from the window's start.
    const std::uint8_t* input_ = nullptr;
    std::int32_t filled_ = 0;
    int hashBits_ = kHashBits;
    bool narrowHeadsUsable_ = true;
    std::int32_t chainedTo_ = 0; // the positions before this one are on the chains
    std::int32_t probedTo_ = 0;  // the positions before this one are in probe_
    // Literals sent since the last match (priced parsing), from the chunk's start.
    int literalRun_ = 0;

    // Each table below starts on a page (the small page of the systems LhA runs on): a small chunk
    // uses the start of each, and a table that began inside a page would cost it a page more.
    static constexpr std::size_t kPage = 4096;
    // Room for the heads of either width (two bytes for chunks with fewer than kNoNarrowPosition
    // positions): a chunk uses one kind, so both lie in the same room, and a large chunk's tables
    // fit the first huge page of a working set as a smaller one's do.
    alignas(kPage) unsigned char headsRoom_[sizeof(Heads<std::int32_t>)];
    // Chain links by position modulo the window: the distance back to the next position on the
    // chain, or kNoLink where that is out of reach. Two bytes each, so that both chains stay near.
    static constexpr std::uint16_t kNoLink = 0xFFFF;
    static_assert(kNoLink > kWindowSize);
    static std::uint16_t LinkTo(std::int32_t pos, std::int32_t head) {
        const std::int32_t distance = pos - head;
        return distance <= kWindowSize ? static_cast<std::uint16_t>(distance) : kNoLink;
    }
    alignas(kPage) std::uint16_t prev_[kWindowSize];
    alignas(kPage) std::uint16_t longPrev_[kWindowSize];

    // Priced parsing of one stretch: the matches found at each offset k (matchStore_ from
    // matchStart_[k] up to matchStart_[k + 1]), then the cheapest way to reach each offset: its
    // cost above the low 8 bits, the length of the step that gets there minus 1 in them, so that
    // one compare keeps both. The step's distance is that of the first match at its start that
    // is long enough, the one it was priced with.
    alignas(kPage) std::uint32_t matchStart_[kStretch + 1];
    // The shortest length priced at each offset.
    alignas(kPage) std::uint16_t firstLength_[kStretch];
    // (Vector stores reach 7 entries past the last.)
    alignas(kPage) std::uint32_t reach_[kStretch + 8];
    static constexpr int kStepBits = 8;
    static_assert(kMaxMatch <= 1 << kStepBits);
    // A position costs at most 33 bits (the price of a symbol of a code over less than 2^32
    // symbols), so the cost of a stretch fits above the step.
    static_assert(std::uint64_t{kStretch} * 33 * Lh5BlockWriter::kPriceUnit <
                  1u << (32 - kStepBits));
    static int StepLength(std::uint32_t reach) {
        return static_cast<int>(reach & ((1u << kStepBits) - 1)) + 1;
    }
    // Last the tables that a chunk uses least (the matches; the incompressibility test's), so
    // that the rest lie together, in the first huge page of a working set.
    alignas(kPage) Match matchStore_[kStretch * kMaxMatchesAt];
    // The incompressibility test's table: by a hash of 4 bytes, the last position with them
    // (kNoPosition for none), for the positions from a window before the stretch up to
    // probedTo_.
    static constexpr int kProbeBits = 14;
    alignas(kPage) std::int32_t probe_[1 << kProbeBits];
};
