#include "tools/lha/lh5_blocks.h"

#include "tools/lha/huffman.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The number of zeros that lengths[0, count) starts with, eight at a time: most of the 510
// literal/length symbols of a small block are unused.
int ZeroRun(const std::uint8_t* lengths, int count) {
    int run = 0;
    for (; run + 8 <= count; run += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, lengths + run, 8);
        if (eight == 0) continue;
        if constexpr (std::endian::native == std::endian::little)
            return run + std::countr_zero(eight) / 8;
        else
            return run + std::countl_zero(eight) / 8;
    }
    while (run < count && lengths[run] == 0) ++run;
    return run;
}

// The extra bits after each code-length symbol: single zeros (0), runs of 3 to 18 zeros (1) and
// of 20 to 531 zeros (2); the lengths 1 to 16 (3 to 18) have none.
constexpr std::array<std::uint8_t, 19> kRunExtraBits = {0, 4, 9};

// Walks the literal/length code lengths as the code-length code sends them: single zeros, runs
// of 3 to 18 zeros and of 20 to 531 zeros, and lengths 1 to 16 as the symbols 3 to 18.
// emit(symbol, extraBits, extraValue). Without runLengths the runs go out each in one piece where
// they can; with them (the code lengths of symbols 0, 1 and 2) in the pieces that cost least at
// those lengths.
template <class Emit>
void WalkLiteralLengths(const std::uint8_t* lengths, int count, const std::uint8_t* runLengths,
                        Emit emit) {
    // first[r]: the zeros that the first piece of a run of r covers.
    std::uint16_t first[Lh5BlockWriter::kLiteralSymbols + 1];
    if (runLengths != nullptr) {
        constexpr int kUnused = 64; // a symbol the code lacks: taken only where nothing else fits
        auto cost = [&](int symbol, int extraBits) {
            return runLengths[symbol] == 0 ? kUnused : runLengths[symbol] + extraBits;
        };
        const int single = cost(0, 0);
        const int shortRun = cost(1, kRunExtraBits[1]);
        const int longRun = cost(2, kRunExtraBits[2]);
        // Worked out up to the longest run there is.
        int longest = 0;
        for (int i = 0; i < count; ++i) {
            if (lengths[i] != 0) continue;
            const int run = ZeroRun(lengths + i, count - i);
            longest = std::max(longest, run);
            i += run;
        }
        Lh5BlockWriter::CheapestZeroRuns(single, shortRun, longRun, longest, first);
    }
    int i = 0;
    while (i < count) {
        if (lengths[i] != 0) {
            emit(lengths[i] + 2, 0, 0u);
            ++i;
            continue;
        }
        int run = ZeroRun(lengths + i, count - i);
        i += run;
        if (runLengths == nullptr) {
            if (run <= 2) {
                for (int zero = 0; zero < run; ++zero) emit(0, 0, 0u);
            } else if (run <= 18) {
                emit(1, kRunExtraBits[1], static_cast<unsigned>(run - 3));
            } else if (run == 19) {
                emit(0, 0, 0u);
                emit(1, kRunExtraBits[1], 15u);
            } else {
                emit(2, kRunExtraBits[2], static_cast<unsigned>(run - 20));
            }
            continue;
        }
        while (run > 0) {
            const int piece = first[run];
            if (piece == 1)
                emit(0, 0, 0u);
            else if (piece <= 18)
                emit(1, kRunExtraBits[1], static_cast<unsigned>(piece - 3));
            else
                emit(2, kRunExtraBits[2], static_cast<unsigned>(piece - 20));
            run -= piece;
        }
    }
}

// The number of lengths to send: up to the last non-zero one. Eight at a time from the end:
// most lengths of long matches are unused.
int SentCount(const std::uint8_t* lengths, int count) {
    for (std::uint64_t eight = 0; count >= 8; count -= 8) {
        std::memcpy(&eight, lengths + count - 8, 8);
        if (eight != 0) break;
    }
    while (count > 0 && lengths[count - 1] == 0) --count;
    return count;
}

// Code lengths of the code-length and position codes: 0 to 6 in three bits; 7 and up as 111,
// a 1 bit for each step above 7, and a 0. After the length at index 2 of the code-length code,
// two bits give how many zero lengths follow.
template <class Put>
void SendLengths(const std::uint8_t* lengths, int count, int fieldBits, int specialIndex, Put put) {
    const int sent = SentCount(lengths, count);
    put(fieldBits, static_cast<std::uint32_t>(sent));
    int i = 0;
    while (i < sent) {
        const int length = lengths[i++];
        if (length < 7)
            put(3, static_cast<std::uint32_t>(length));
        else
            put(length - 3, (1u << (length - 3)) - 2);
        if (i == specialIndex) {
            int zeros = 0;
            while (zeros < 3 && i + zeros < sent && lengths[i + zeros] == 0) ++zeros;
            put(2, static_cast<std::uint32_t>(zeros));
            i += zeros;
        }
    }
}

// The only used symbol of a code with fewer than two, or 0.
int OnlySymbol(const std::uint32_t* freq, int count) {
    for (int i = 0; i < count; ++i)
        if (freq[i] != 0) return i;
    return 0;
}

// log2(1 + i / 1024) in 1/4096 bits, rounded: worked out a binary digit at a time, by squaring
// (each square of a number in [1, 2) that reaches 2 gives a 1 digit).
constexpr int kLog2FractionBits = 12;
constexpr int kMantissaBits = 10;
constexpr std::array<std::uint16_t, 1 << kMantissaBits> MakeLog2Fractions() {
    constexpr int kOne = 30; // fixed point of the squares
    constexpr int kDigits = kLog2FractionBits + 4;
    std::array<std::uint16_t, 1 << kMantissaBits> fractions{};
    for (std::uint64_t i = 0; i < fractions.size(); ++i) {
        std::uint64_t y = ((1u << kMantissaBits) + i) << (kOne - kMantissaBits);
        std::uint32_t digits = 0;
        for (int d = 0; d < kDigits; ++d) {
            y = (y * y) >> kOne;
            digits <<= 1;
            if (y >= std::uint64_t{2} << kOne) {
                y >>= 1;
                digits |= 1;
            }
        }
        fractions[i] = static_cast<std::uint16_t>((digits + 8) >> 4);
    }
    return fractions;
}
constexpr auto kLog2Fractions = MakeLog2Fractions();
static_assert(kLog2Fractions[0] == 0 && kLog2Fractions[256] == 1319 && kLog2Fractions[512] == 2396);

// log2(x) in 1/4096 bits, for x at least 1 (0 for 0): exact to the rounding for x below 2048.
constexpr std::uint32_t Log2Fixed(std::uint32_t x) {
    const int top = std::bit_width(x | 1) - 1;
    const std::uint32_t mantissa =
        top >= kMantissaBits ? x >> (top - kMantissaBits) : x << (kMantissaBits - top);
    return (static_cast<std::uint32_t>(top) << kLog2FractionBits) +
           kLog2Fractions[mantissa & ((1u << kMantissaBits) - 1)];
}

// log2(x) in price units, for x at least 1: from the five bits after the leading one (within a
// twentieth of a bit), which prices have been tuned with.
std::uint32_t Log2Price(std::uint32_t x) {
    constexpr int kKept = 5;
    constexpr int kShift = kLog2FractionBits - std::countr_zero(Lh5BlockWriter::kPriceUnit);
    const int dropped = std::max(static_cast<int>(std::bit_width(x)) - 1 - kKept, 0);
    return (Log2Fixed(x >> dropped << dropped) + (1u << (kShift - 1))) >> kShift;
}

// x log2(x) in 1/4096 bits: looked up for the small counts that most are.
constexpr std::uint32_t kTabled = 2048;
constexpr auto kSmallXLog2 = [] {
    std::array<std::uint32_t, kTabled> products{};
    for (std::uint32_t x = 0; x < kTabled; ++x) products[x] = x * Log2Fixed(x);
    return products;
}();
static_assert(kSmallXLog2[1] == 0 && kSmallXLog2[2] == 2 << kLog2FractionBits);
std::uint64_t XLog2(std::uint32_t x) {
    return x < kTabled ? kSmallXLog2[x] : std::uint64_t{x} * Log2Fixed(x);
}

} // namespace

void Lh5BlockWriter::CheapestZeroRuns(int single, int shortRun, int longRun, int longest,
                                      std::uint16_t* first) {
    // least[r]: the cost of a run of r in its cheapest pieces. A short-run piece of 3 to 18 zeros
    // follows the cheapest of the runs r - 18 to r - 3 (the shortest piece among equals), which a
    // queue keeps at hand: the runs of the window that can still be the cheapest, their costs
    // rising from its front, the later one kept of equals.
    int least[kLiteralSymbols + 1];
    // The window's 16 runs in a ring of 16: the run that leaves goes before the one that enters.
    constexpr int kWindowMask = 15;
    int window[kWindowMask + 1];
    int front = 0;
    int back = 0;
    least[0] = 0;
    for (int r = 1; r <= longest; ++r) {
        least[r] = least[r - 1] + single;
        first[r] = 1;
        if (r >= 3) {
            const int entering = r - 3;
            while (back > front && window[front & kWindowMask] < r - 18) ++front;
            while (back > front && least[window[(back - 1) & kWindowMask]] >= least[entering])
                --back;
            window[back++ & kWindowMask] = entering;
            const int before = window[front & kWindowMask];
            if (least[before] + shortRun < least[r]) {
                least[r] = least[before] + shortRun;
                first[r] = static_cast<std::uint16_t>(r - before);
            }
        }
        if (r >= 20 && longRun < least[r]) {
            least[r] = longRun;
            first[r] = static_cast<std::uint16_t>(r);
        }
    }
}

void Lh5BlockWriter::PricesFromFreq(const std::uint32_t* freq, int count, std::uint32_t* prices) {
    // The information content of each symbol, at least a bit: what a code made from the counts
    // would cost about, without making it.
    std::uint32_t total = 0;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        total += freq[i];
        used += freq[i] != 0;
    }
    if (used < 2) {
        // Flat codes: 8 bits a literal or length, 4 bits a position.
        std::fill(prices, prices + count, (count == kPositionSymbols ? 4u : 8u) * kPriceUnit);
        return;
    }
    const std::uint32_t all = Log2Price(total);
    std::uint32_t highest = kPriceUnit;
    for (int i = 0; i < count; ++i) {
        if (freq[i] == 0) continue;
        prices[i] = std::max<std::uint32_t>(all - Log2Price(freq[i]), kPriceUnit);
        highest = std::max(highest, prices[i]);
    }
    // A symbol not counted yet would get a code about as long as the rarest one's.
    for (int i = 0; i < count; ++i)
        if (freq[i] == 0) prices[i] = highest + kPriceUnit;
}

void Lh5BlockWriter::Start(const Writer& write) {
    write_ = &write;
    failed_ = false;
    plannedBits_ = 0;
    size_ = 0;
    std::fill(std::begin(literalFreq_), std::end(literalFreq_), 0u);
    std::fill(std::begin(positionFreq_), std::end(positionFreq_), 0u);
    bitBuffer_ = 0;
    bitCount_ = 0;
    outputSize_ = 0;
}

void Lh5BlockWriter::AddLiteral(std::uint8_t byte) {
    positions_[size_] = kLiteralPosition;
    codes_[size_++] = byte;
    ++literalFreq_[byte];
    if (size_ == kMaxBlock) SendCollected();
}

void Lh5BlockWriter::AddLiterals(const std::uint8_t* bytes, int count) {
    while (count > 0) {
        const int take = std::min(count, kMaxBlock - size_);
        // In loops of their own the two copies are vector loops, and the counts' stores cannot
        // change size_ under them.
        std::fill_n(positions_ + size_, take, kLiteralPosition);
        std::copy_n(bytes, take, codes_ + size_);
        for (int i = 0; i < take; ++i) ++literalFreq_[bytes[i]];
        size_ += take;
        bytes += take;
        count -= take;
        if (size_ == kMaxBlock) SendCollected();
    }
}

void Lh5BlockWriter::AddMatch(int length, int distance) {
    const auto code = static_cast<std::uint16_t>(256 + length - kMinMatch);
    const auto position = static_cast<std::uint16_t>(distance - 1);
    positions_[size_] = position;
    codes_[size_++] = code;
    ++literalFreq_[code];
    ++positionFreq_[PositionSymbol(position)];
    if (size_ == kMaxBlock) SendCollected();
}

int Lh5BlockWriter::Finish() {
    SendCollected();
    int padding = 0;
    while (bitCount_ > 0) {
        const int take = std::min(bitCount_, 8);
        bitCount_ -= take;
        padding = 8 - take;
        output_[outputSize_++] = static_cast<std::uint8_t>((bitBuffer_ >> bitCount_) << padding);
        if (outputSize_ == kOutputSize) FlushOutput();
    }
    FlushOutput();
    return padding;
}

void Lh5BlockWriter::SendCollected() {
    if (size_ == 0) return;
    Plan plan;
    std::copy(std::begin(literalFreq_), std::end(literalFreq_), plan.counts.literal);
    std::copy(std::begin(positionFreq_), std::end(positionFreq_), plan.counts.position);
    MakePlan(size_, plan);
    SendRange(0, size_, plan);
    size_ = 0;
    std::fill(std::begin(literalFreq_), std::end(literalFreq_), 0u);
    std::fill(std::begin(positionFreq_), std::end(positionFreq_), 0u);
}

void Lh5BlockWriter::SendRange(int begin, int end, const Plan& plan) {
    // Two blocks with codes of their own where that saves more than the second header costs:
    // the cut that the estimates favour is taken if the two blocks' codes make it pay. Only the
    // halves' plans stay while they are sent (the search's counts are gone by then), so each
    // level of the recursion holds little memory.
    if (end - begin < 2 * kMinBlock) {
        SendBlock(begin, end, plan);
        return;
    }
    auto halves = std::make_unique_for_overwrite<Plan[]>(2);
    const int cut = FindCut(begin, end, plan, halves.get());
    if (cut == 0 || halves[0].bits + halves[1].bits >= plan.bits) {
        SendBlock(begin, end, plan);
        return;
    }
    SendRange(begin, cut, halves[0]);
    SendRange(cut, end, halves[1]);
}

int Lh5BlockWriter::FindCut(int begin, int end, const Plan& plan, Plan* halves) const {
    // The cut is looked for by estimated sizes, which are cheap and change smoothly with the
    // cut, where the sizes of Huffman codes jump by whole bits and mislead a search: it is tried
    // at every 16th of the range (every 8th of a shorter one, the middle of a short one), then
    // moved by halving steps while that helps (the steps add up to less than a part, so the cut
    // stays inside).
    constexpr int kMostParts = 16;
    const int partCount = end - begin < kShortRange    ? 2
                          : end - begin < kMediumRange ? kMostParts / 2
                                                       : kMostParts;
    std::vector<Counts> parts(partCount);
    int bounds[kMostParts + 1];
    for (int part = 0; part <= partCount; ++part)
        bounds[part] = begin + (end - begin) * part / partCount;
    for (int part = 0; part < partCount; ++part)
        CountSymbols(bounds[part], bounds[part + 1], false, parts[part]);

    // The estimate of the two blocks of a cut, in 1/4096 bits: their symbols at their
    // information content, and for the headers 1.5 bits for each literal/length code length
    // and 3 for each position code length. (The positions' extra bits are the same for any
    // cut.) Only the symbols of the range count on either side; with nothing on the left it
    // is the estimate of the range as one block.
    const Counts& whole = plan.counts;
    struct Scratch {
        std::uint16_t literals[kLiteralSymbols];
        Counts bestLeft;
        Counts centerLeft;
    };
    auto scratch = std::make_unique_for_overwrite<Scratch>();
    std::uint16_t* literals = scratch->literals;
    int literalCount = 0;
    for (int i = 0; i < kLiteralSymbols; ++i) {
        literals[literalCount] = static_cast<std::uint16_t>(i);
        literalCount += whole.literal[i] != 0;
    }
    std::uint32_t wholePositions = 0;
    for (int j = 0; j < kPositionSymbols; ++j) wholePositions += whole.position[j];
    auto estimate = [&](const Counts& left) {
        constexpr std::uint64_t kLiteralHeader = 3 << (kLog2FractionBits - 1);
        constexpr std::uint64_t kPositionHeader = 3 << kLog2FractionBits;
        std::uint64_t weighted = 0;
        std::uint64_t header = 0;
        std::uint32_t leftSymbols = 0;
        for (int k = 0; k < literalCount; ++k) {
            const int i = literals[k];
            const std::uint32_t onLeft = left.literal[i];
            const std::uint32_t onRight = whole.literal[i] - onLeft;
            weighted += XLog2(onLeft) + XLog2(onRight);
            header += kLiteralHeader * ((onLeft != 0) + (onRight != 0));
            leftSymbols += onLeft;
        }
        std::uint32_t leftPositions = 0;
        for (int j = 0; j < kPositionSymbols; ++j) {
            const std::uint32_t onLeft = left.position[j];
            const std::uint32_t onRight = whole.position[j] - onLeft;
            weighted += XLog2(onLeft) + XLog2(onRight);
            header += kPositionHeader * ((onLeft != 0) + (onRight != 0));
            leftPositions += onLeft;
        }
        const auto symbols = static_cast<std::uint32_t>(end - begin);
        return XLog2(leftSymbols) + XLog2(symbols - leftSymbols) + XLog2(leftPositions) +
               XLog2(wholePositions - leftPositions) + header - weighted;
    };

    Counts& left = halves[0].counts;
    left = Counts{};
    std::uint64_t bestEstimate = estimate(left);
    int bestCut = 0;
    Counts& bestLeft = scratch->bestLeft;
    auto tryCut = [&](int cut) {
        const std::uint64_t bits = estimate(left);
        if (bits < bestEstimate) {
            bestEstimate = bits;
            bestCut = cut;
            bestLeft = left;
        }
    };
    for (int part = 1; part < partCount; ++part) {
        for (int i = 0; i < kLiteralSymbols; ++i) left.literal[i] += parts[part - 1].literal[i];
        for (int j = 0; j < kPositionSymbols; ++j) left.position[j] += parts[part - 1].position[j];
        tryCut(bounds[part]);
    }
    if (bestCut == 0) return 0;
    for (int step = (end - begin) / (2 * partCount); step >= kMinCutStep; step /= 2) {
        const int center = bestCut;
        const Counts& centerLeft = scratch->centerLeft = bestLeft;
        left = centerLeft;
        CountSymbols(center - step, center, true, left);
        tryCut(center - step);
        left = centerLeft;
        CountSymbols(center, center + step, false, left);
        tryCut(center + step);
    }

    left = bestLeft;
    Counts& right = halves[1].counts;
    for (int i = 0; i < kLiteralSymbols; ++i) right.literal[i] = whole.literal[i] - left.literal[i];
    for (int j = 0; j < kPositionSymbols; ++j)
        right.position[j] = whole.position[j] - left.position[j];
    MakePlan(bestCut - begin, halves[0]);
    MakePlan(end - bestCut, halves[1]);
    return bestCut;
}

void Lh5BlockWriter::CountSymbols(int from, int to, bool remove, Counts& counts) const {
    const std::uint32_t step = remove ? ~0u : 1u; // adding ~0 takes one off, modulo 2^32
    // Literals are counted in a position slot of their own rather than branched around: which
    // symbols are matches is no pattern a branch predictor could learn.
    std::uint32_t positions[kPositionSymbols + 1] = {};
    for (int i = from; i < to; ++i) {
        counts.literal[codes_[i]] += step;
        ++positions[PositionSymbol(positions_[i])];
    }
    for (int j = 0; j < kPositionSymbols; ++j) counts.position[j] += step * positions[j];
}

void Lh5BlockWriter::MakePlan(int symbols, Plan& plan) {
    plan.literalsUsed = MakeHuffmanLengths(plan.counts.literal, kLiteralSymbols, kMaxCodeLength,
                                           plan.literalLengths);
    plan.positionsUsed = MakeHuffmanLengths(plan.counts.position, kPositionSymbols, kMaxCodeLength,
                                            plan.positionLengths);
    CompletePlan(symbols, plan);
}

void Lh5BlockWriter::CompletePlan(int symbols, Plan& plan) {
    std::fill(std::begin(plan.ptFreq), std::end(plan.ptFreq), 0u);
    std::fill(std::begin(plan.ptLengths), std::end(plan.ptLengths), std::uint8_t(0));
    plan.sent = 0;
    plan.ptUsed = 0;
    plan.plannedRuns = false;
    if (plan.literalsUsed >= 2) {
        plan.sent = SentCount(plan.literalLengths, kLiteralSymbols);
        WalkLiteralLengths(plan.literalLengths, plan.sent, nullptr,
                           [&](int symbol, int, unsigned) { ++plan.ptFreq[symbol]; });
        plan.ptUsed =
            MakeHuffmanLengths(plan.ptFreq, kCodeLengthSymbols, kMaxCodeLength, plan.ptLengths);
    }
    plan.bits = PlanBits(symbols, plan);
}

std::uint64_t Lh5BlockWriter::PlanBits(int symbols, const Plan& plan) {
    // The literal/length code lengths cost what their code-length symbols, counted in ptFreq by
    // the same walk that sends them, cost with their extra bits: no need to walk them again.
    static_assert(kRunExtraBits.size() == kCodeLengthSymbols);
    std::uint64_t bits = 0;
    SendHeader(
        symbols, plan, [&](int n, std::uint32_t) { bits += static_cast<unsigned>(n); },
        [&] {
            for (int s = 0; s < kCodeLengthSymbols; ++s)
                bits += std::uint64_t(plan.ptFreq[s]) * (plan.ptLengths[s] + kRunExtraBits[s]);
        });
    // The lengths after the last one sent are 0.
    for (int i = 0; i < plan.sent; ++i)
        bits += std::uint64_t(plan.counts.literal[i]) * plan.literalLengths[i];
    for (int j = 0; j < kPositionSymbols; ++j)
        bits += std::uint64_t(plan.counts.position[j]) *
                (plan.positionLengths[j] + (j > 1 ? j - 1 : 0));
    return bits;
}

void Lh5BlockWriter::PlanZeroRuns(int symbols, Plan& plan) {
    // The zero runs in the pieces that cost least at the code-length code's lengths, and that
    // code made again for them; twice, as the new code can make other pieces cheaper.
    constexpr int kRounds = 2;
    Plan trial;
    for (int round = 0; round < kRounds && plan.ptUsed >= 2; ++round) {
        trial = plan;
        trial.plannedRuns = true;
        std::copy(plan.ptLengths, plan.ptLengths + 3, trial.runLengths);
        std::fill(std::begin(trial.ptFreq), std::end(trial.ptFreq), 0u);
        WalkLiteralLengths(trial.literalLengths, trial.sent, trial.runLengths,
                           [&](int symbol, int, unsigned) { ++trial.ptFreq[symbol]; });
        trial.ptUsed =
            MakeHuffmanLengths(trial.ptFreq, kCodeLengthSymbols, kMaxCodeLength, trial.ptLengths);
        if (trial.ptUsed < 2) return;
        trial.bits = PlanBits(symbols, trial);
        if (trial.bits >= plan.bits) return;
        plan = trial;
    }
}

void Lh5BlockWriter::FlattenLiteralCode(int symbols, Plan& plan) {
    // A Huffman code gives a rare symbol a long code of a length few others have, and each
    // length sent costs header bits by how common it is. Flatter codes, with fewer and more
    // common lengths, can cost less, header and data together: the code limited to fewer bits
    // (a bit less at a time while that pays), and the codes made from the counts raised by one
    // and by two, limited as the best of those. The cheapest goes out, its zero runs in their
    // cheapest pieces.
    if (plan.literalsUsed < 2) return;
    Plan trial = plan;
    std::uint64_t leastBits = plan.bits;
    std::uint8_t least[kLiteralSymbols];
    std::copy(std::begin(plan.literalLengths), std::end(plan.literalLengths), least);
    auto keepIfLess = [&] {
        CompletePlan(symbols, trial);
        if (trial.bits >= leastBits) return false;
        leastBits = trial.bits;
        std::copy(std::begin(trial.literalLengths), std::end(trial.literalLengths), least);
        return true;
    };
    HuffmanShape shape;
    shape.Build(plan.counts.literal, kLiteralSymbols);
    const int shortest =
        static_cast<int>(std::bit_width(static_cast<unsigned>(plan.literalsUsed - 1)));
    const int longest =
        *std::max_element(std::begin(plan.literalLengths), std::end(plan.literalLengths));
    int bestLimit = kMaxCodeLength;
    for (int limit = longest - 1; limit >= shortest; --limit) {
        shape.Lengths(limit, trial.literalLengths);
        if (!keepIfLess()) break;
        bestLimit = limit;
    }
    for (const std::uint32_t raise : {1u, 2u}) {
        std::uint32_t weights[kLiteralSymbols];
        for (int i = 0; i < kLiteralSymbols; ++i) {
            const std::uint32_t count = plan.counts.literal[i];
            weights[i] = count == 0 ? 0 : count + raise;
        }
        shape.Build(weights, kLiteralSymbols);
        shape.Lengths(bestLimit, trial.literalLengths);
        keepIfLess();
    }
    std::copy(least, least + kLiteralSymbols, trial.literalLengths);
    CompletePlan(symbols, trial);
    PlanZeroRuns(symbols, trial);
    if (trial.bits < plan.bits) plan = trial;
}

template <class Put, class PutLiteralLengths>
void Lh5BlockWriter::SendHeader(int symbols, const Plan& plan, Put put,
                                PutLiteralLengths putLiteralLengths) {
    put(16, static_cast<std::uint32_t>(symbols));
    if (plan.literalsUsed < 2) {
        // One symbol all through the block: no code-length code, and no bits per symbol.
        put(5, 0);
        put(5, 0);
        put(9, 0);
        put(9, static_cast<std::uint32_t>(OnlySymbol(plan.counts.literal, kLiteralSymbols)));
    } else {
        if (plan.ptUsed < 2) {
            put(5, 0);
            put(5, static_cast<std::uint32_t>(OnlySymbol(plan.ptFreq, kCodeLengthSymbols)));
        } else {
            SendLengths(plan.ptLengths, kCodeLengthSymbols, 5, 3, put);
        }
        put(9, static_cast<std::uint32_t>(plan.sent));
        putLiteralLengths();
    }
    if (plan.positionsUsed < 2) {
        put(4, 0);
        put(4, static_cast<std::uint32_t>(OnlySymbol(plan.counts.position, kPositionSymbols)));
    } else {
        SendLengths(plan.positionLengths, kPositionSymbols, 4, -1, put);
    }
}

void Lh5BlockWriter::SendBlock(int begin, int end, Plan plan) {
    FlattenLiteralCode(end - begin, plan);
    plannedBits_ += plan.bits;
    const auto put = [this](int n, std::uint32_t value) { PutBits(n, value); };
    SendHeader(end - begin, plan, put, [&] {
        std::uint16_t ptCodes[kCodeLengthSymbols];
        MakeCanonicalCodes(plan.ptLengths, kCodeLengthSymbols, ptCodes);
        WalkLiteralLengths(plan.literalLengths, plan.sent,
                           plan.plannedRuns ? plan.runLengths : nullptr,
                           [&](int symbol, int extraBits, unsigned extra) {
                               put(plan.ptLengths[symbol], ptCodes[symbol]);
                               put(extraBits, extra);
                           });
    });
    std::uint16_t literalCodes[kLiteralSymbols];
    std::uint16_t positionCodes[kPositionSymbols];
    MakeCanonicalCodes(plan.literalLengths, kLiteralSymbols, literalCodes);
    MakeCanonicalCodes(plan.positionLengths, kPositionSymbols, positionCodes);
    // Each symbol's code and its position's code go out together, then the extra bits, with
    // no branch on literal or match: a literal's position symbol, the one after the last, has
    // no code and no extra bits. The bits pending stay in locals, which the bytes written
    // cannot alias.
    std::uint8_t codeBits[kPositionSymbols + 1];
    std::uint16_t code[kPositionSymbols + 1];
    std::uint8_t extraBits[kPositionSymbols + 1];
    std::uint16_t lowest[kPositionSymbols + 1];
    for (int j = 0; j <= kPositionSymbols; ++j) {
        const bool position = j < kPositionSymbols;
        codeBits[j] = position ? plan.positionLengths[j] : 0;
        code[j] = position ? positionCodes[j] : 0;
        extraBits[j] = static_cast<std::uint8_t>(position && j > 1 ? j - 1 : 0);
        lowest[j] = static_cast<std::uint16_t>(j > 1 ? 1u << (j - 1) : j);
    }
    std::uint64_t buffer = bitBuffer_;
    int count = bitCount_;
    int i = begin;
    // A block of literals only (incompressible data) sends two codes at a time: at most 32 bits.
    if (std::all_of(std::begin(plan.counts.position), std::end(plan.counts.position),
                    [](std::uint32_t n) { return n == 0; })) {
        static_assert(2 * kMaxCodeLength <= 32);
        for (; i + 2 <= end; i += 2) {
            const int first = codes_[i];
            const int second = codes_[i + 1];
            PutBits(buffer, count, plan.literalLengths[first] + plan.literalLengths[second],
                    std::uint32_t(literalCodes[first]) << plan.literalLengths[second] |
                        literalCodes[second]);
        }
    }
    for (; i < end; ++i) {
        const int literal = codes_[i];
        const unsigned position = positions_[i];
        const int symbol = PositionSymbol(position);
        PutBits(buffer, count, plan.literalLengths[literal] + codeBits[symbol],
                (std::uint32_t(literalCodes[literal]) << codeBits[symbol]) | code[symbol]);
        PutBits(buffer, count, extraBits[symbol], position - lowest[symbol]);
    }
    bitBuffer_ = buffer;
    bitCount_ = count;
}

void Lh5BlockWriter::PutBits(int n, std::uint32_t value) {
    PutBits(bitBuffer_, bitCount_, n, value);
}

inline void Lh5BlockWriter::PutBits(std::uint64_t& buffer, int& count, int n, std::uint32_t value) {
    buffer = (buffer << n) | value;
    count += n;
    if (count < 32) return;
    count -= 32;
    const auto word = static_cast<std::uint32_t>(buffer >> count);
    output_[outputSize_++] = static_cast<std::uint8_t>(word >> 24);
    output_[outputSize_++] = static_cast<std::uint8_t>(word >> 16);
    output_[outputSize_++] = static_cast<std::uint8_t>(word >> 8);
    output_[outputSize_++] = static_cast<std::uint8_t>(word);
    if (outputSize_ > kOutputSize - 4) FlushOutput();
}

void Lh5BlockWriter::FlushOutput() {
    if (outputSize_ == 0) return;
    if (!failed_ && !(*write_)(output_, static_cast<std::size_t>(outputSize_))) failed_ = true;
    outputSize_ = 0;
}
