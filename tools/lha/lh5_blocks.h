// The block layer of -lh5-: collects literals and matches and sends them in blocks, each with
// Huffman codes built from its own statistics, split where two blocks come out smaller than one.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>

class Lh5BlockWriter {
  public:
    static constexpr int kLiteralSymbols = 510; // 256 literals and the lengths 3 to 256
    static constexpr int kPositionSymbols = 14;
    static constexpr int kMinMatch = 3;

    using Writer = std::function<bool(const std::uint8_t* data, std::size_t size)>;

    void Start(const Writer& write);
    void AddLiteral(std::uint8_t byte);
    void AddLiterals(const std::uint8_t* bytes, int count);
    void AddMatch(int length, int distance); // distance 1 to 8192
    // Sends what is left and pads the last byte with zero bits; returns the number of those.
    int Finish();

    bool Failed() const { return failed_; }
    // The bits that the blocks sent since Start were planned to take, headers and symbols: every
    // choice of cuts and codes is made by these sizes, so they must be what is sent.
    std::uint64_t PlannedBits() const { return plannedBits_; }

    // Symbol counts of what has been collected and not sent yet.
    const std::uint32_t* LiteralFreq() const { return literalFreq_; }
    const std::uint32_t* PositionFreq() const { return positionFreq_; }

    // Position symbol of a distance minus 1 (or of kLiteralPosition, where literals are
    // counted): 0 for 0, else its bit width; the width minus 1 low bits follow the symbol.
    // Looked up, as it is for every symbol: a bit scan takes a branch for 0, and some processors
    // start one only every fourth cycle.
    static int PositionSymbol(unsigned position) { return kPositionSymbolOf[position]; }
    // Prices are in sixteenths of a bit.
    static constexpr std::uint32_t kPriceUnit = 16;
    // Prices of the symbols of a code that the counts would get.
    static void PricesFromFreq(const std::uint32_t* freq, int count, std::uint32_t* prices);
    // The cheapest pieces of zero runs of code lengths, for the costs of a single zero, a short
    // run (3 to 18 zeros) and a long run (20 to 531) with their extra bits: first[r], for r from
    // 1 to longest (at most kLiteralSymbols), the zeros that the first piece of a run of r covers
    // (the shortest such piece where several cost least).
    static void CheapestZeroRuns(int single, int shortRun, int longRun, int longest,
                                 std::uint16_t* first);

  private:
    static constexpr int kCodeLengthSymbols = 19;
    static constexpr int kMaxCodeLength = 16;
    static constexpr int kMaxBlock = 64 * 1024 - 1; // symbols collected before blocks are sent
    static constexpr int kMinBlock = 128;           // a range this short is not split further
    static constexpr int kShortRange = 2048;        // a range this short is cut in the middle
    static constexpr int kMediumRange = 16 * 1024;  // a range this short is cut at fewer places
    static constexpr int kMinCutStep = 4;           // the finest move of a cut
    static constexpr int kOutputSize = 64 * 1024;

    struct Counts {
        std::uint32_t literal[kLiteralSymbols];
        std::uint32_t position[kPositionSymbols];
    };
    // The symbol counts of one block, its codes, and its size in bits.
    struct Plan {
        Counts counts;
        std::uint8_t literalLengths[kLiteralSymbols];
        std::uint8_t positionLengths[kPositionSymbols];
        std::uint8_t ptLengths[kCodeLengthSymbols];
        std::uint32_t ptFreq[kCodeLengthSymbols];
        int literalsUsed;
        int positionsUsed;
        int ptUsed;
        int sent; // literal/length code lengths sent
        // The zero runs among those: in their cheapest pieces for the code lengths of the
        // code-length symbols 0, 1 and 2 in runLengths, or else each in one piece where it can.
        bool plannedRuns;
        std::uint8_t runLengths[3];
        std::uint64_t bits;
    };

    void SendCollected();
    void SendRange(int begin, int end, const Plan& plan);
    // The cut of [begin, end) into two blocks that the estimates favour, with the halves' plans;
    // 0 where none is better than one block.
    int FindCut(int begin, int end, const Plan& plan, Plan* halves) const;
    // Adds the symbols of [from, to) to counts, or with remove takes them off.
    void CountSymbols(int from, int to, bool remove, Counts& counts) const;
    // The codes and size of a block of the given number of symbols with plan.counts.
    static void MakePlan(int symbols, Plan& plan);
    // The code-length code and the size, for the literal/length and position codes in plan.
    static void CompletePlan(int symbols, Plan& plan);
    // The size of a block sent with plan, header and data.
    static std::uint64_t PlanBits(int symbols, const Plan& plan);
    // The zero runs of plan in their cheapest pieces, if that and a code-length code made for
    // them cost less.
    static void PlanZeroRuns(int symbols, Plan& plan);
    // Literal/length code lengths that cost fewer bits with their header, if there are.
    static void FlattenLiteralCode(int symbols, Plan& plan);
    void SendBlock(int begin, int end, Plan plan);
    // The header's fields to put(bits, value); putLiteralLengths() where the literal/length code
    // lengths go.
    template <class Put, class PutLiteralLengths>
    static void SendHeader(int symbols, const Plan& plan, Put put,
                           PutLiteralLengths putLiteralLengths);

    void PutBits(int n, std::uint32_t value);
    // Appends n bits (at most 32) to buffer, which holds count of them, and writes out each 32.
    // Inlined into the loop that sends a block's symbols, whatever else that function holds.
    [[gnu::always_inline]] void PutBits(std::uint64_t& buffer, int& count, int n,
                                        std::uint32_t value);
    void FlushOutput();

    const Writer* write_ = nullptr;
    bool failed_ = false;
    std::uint64_t plannedBits_ = 0;

    // Beside a literal, in positions_: its position symbol is the one after the last.
    static constexpr std::uint16_t kLiteralPosition = 1u << (kPositionSymbols - 1);
    static constexpr auto kPositionSymbolOf = [] {
        std::array<std::uint8_t, kLiteralPosition + 1> symbols{};
        for (unsigned position = 0; position < symbols.size(); ++position)
            symbols[position] = static_cast<std::uint8_t>(std::bit_width(position));
        return symbols;
    }();
    static_assert(kPositionSymbolOf[0] == 0 && kPositionSymbolOf[1] == 1 &&
                  kPositionSymbolOf[8191] == 13 && kPositionSymbolOf[kLiteralPosition] == 14);
    std::uint16_t codes_[kMaxBlock];     // literal or length symbols
    std::uint16_t positions_[kMaxBlock]; // distance minus 1 beside a length, else kLiteralPosition
    int size_ = 0;
    std::uint32_t literalFreq_[kLiteralSymbols];
    std::uint32_t positionFreq_[kPositionSymbols];

    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    std::uint8_t output_[kOutputSize];
    int outputSize_ = 0;
};
