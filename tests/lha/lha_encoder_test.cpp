// The -lh5- encoder against the updater's own decoder, its Huffman code lengths, the member
// header it writes, the archive's output, and LhA a when its archive can't be written.
#include "platform/files.h"
#include "platform/seam.h"
#include "tools/lha/archive_output.h"
#include "tools/lha/commands.h"
#include "tools/lha/huffman.h"
#include "tools/lha/lh5_encoder.h"
#include "tools/lha/member_encoder.h"
#include "tools/lha/member_header.h"
#include "updater/archive/archive_input.h"
#include "updater/archive/crc16.h"
#include "updater/archive/lh5_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

std::uint32_t Next(std::uint32_t& x) {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(Next(seed));
    return out;
}

// Words from a small vocabulary in varying order: matches of every length and distance.
Bytes Text(std::size_t size, std::uint32_t seed) {
    static const char* const kWords[] = {
        "the ",     "archive ", "member ", "header ",  "update ", "of ",   "Varnholt ",
        "window ",  "and ",     "block ",  "code\n",   "length ", "a ",    "position ",
        "Quillet ", "file ",    "is ",     "written ", "to ",     "set\n", "0123456789 "};
    Bytes out;
    while (out.size() < size) {
        const std::string word = kWords[Next(seed) % std::size(kWords)];
        out.insert(out.end(), word.begin(), word.end());
    }
    out.resize(size);
    return out;
}

// Long runs of one byte, and of a short pattern, between bits of noise.
Bytes Runs(std::size_t size) {
    Bytes out;
    std::uint32_t seed = 7;
    while (out.size() < size) {
        out.insert(out.end(), 3000 + Next(seed) % 5000, static_cast<std::uint8_t>(Next(seed)));
        for (int i = 0; i < 900; ++i) out.push_back(static_cast<std::uint8_t>("xyz"[i % 3]));
        const Bytes noise = Noise(50, seed);
        out.insert(out.end(), noise.begin(), noise.end());
    }
    out.resize(size);
    return out;
}

// Noise that repeats after exactly 8192 bytes: matches at the greatest distance.
Bytes Period8192(std::size_t size) {
    const Bytes block = Noise(8192, 99);
    Bytes out;
    while (out.size() < size) out.insert(out.end(), block.begin(), block.end());
    out.resize(size);
    return out;
}

// Byte 'a' + k with probability 2^-(k+1): codes longer than 16 bits without the length limit.
Bytes Skewed(std::size_t size) {
    Bytes out;
    std::uint32_t seed = 5;
    for (std::size_t i = 0; i < size; ++i) {
        int k = 0;
        while (k < 30 && (Next(seed) & 1)) ++k;
        out.push_back(static_cast<std::uint8_t>('a' + k));
    }
    return out;
}

// The 256 byte values in a shuffled order: no matches, and every literal code 8 bits long.
Bytes EveryByteOnce() {
    Bytes out(256);
    for (int i = 0; i < 256; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 167 + 13);
    return out;
}

// Stretches of different statistics with their borders off any eighth: the blocks are cut in
// between, wherever the cut saves most.
Bytes Mixed() {
    Bytes out;
    for (const Bytes& part : {Text(30011, 11), Skewed(9001), Noise(5003, 12), Text(21013, 13),
                              Runs(17011), EveryByteOnce(), Skewed(40009)})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Encoded {
    EncodeResult result;
    Bytes packed;
};

// Feeds the input in pieces of at most piece bytes.
Encoded Encode(const Bytes& input, Lh5Encoder::Parsing parsing, std::size_t piece = 1 << 30,
               unsigned threads = 1) {
    Encoded out;
    std::size_t at = 0;
    out.result = EncodeMember(
        [&](std::uint8_t* buffer, std::size_t size) {
            const std::size_t n = std::min({size, piece, input.size() - at});
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
            at += n;
            return static_cast<std::int64_t>(n);
        },
        [&](const std::uint8_t* data, std::size_t size) {
            out.packed.insert(out.packed.end(), data, data + size);
            return true;
        },
        parsing, threads);
    return out;
}

// Decodes packed data with the updater's decoder, from a file as the reader has it.
Bytes Decode(const Bytes& packed, std::size_t size) {
    const std::string path = "lha_encoder_test.lh5";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(packed.data()),
                   static_cast<std::streamsize>(packed.size()));
    }
    auto input = std::make_unique<ArchiveInput>();
    auto decoder = std::make_unique<Lh5Decoder>();
    EXPECT_TRUE(input->Open(path.c_str()));
    decoder->DecodeStart(*input, static_cast<std::uint32_t>(packed.size()));
    Bytes out;
    while (out.size() < size) {
        const std::size_t n = std::min(Lh5Decoder::kMaxBlock, size - out.size());
        const std::uint8_t* block = decoder->DecodeBlock(n);
        if (block == nullptr) {
            ADD_FAILURE() << "Bad table after " << out.size() << " bytes";
            break;
        }
        out.insert(out.end(), block, block + n);
    }
    input->Close();
    std::remove(path.c_str());
    return out;
}

struct Case {
    const char* name;
    Bytes data;
    double mostRatio; // packed size at most this fraction of the input (plus 64 bytes)
};

std::vector<Case> Cases() {
    return {
        {"empty", {}, 0.0},
        {"one byte", {0x41}, 1.0},
        {"8192 noise", Noise(8192, 1), 1.01},
        {"8193 text", Text(8193, 2), 0.6},
        {"text", Text(200000, 3), 0.35},
        {"noise", Noise(70000, 4), 1.01},
        {"runs", Runs(150000), 0.05},
        {"period 8192", Period8192(40000), 0.25},
        {"skewed", Skewed(60000), 0.3},
        {"every byte once", EveryByteOnce(), 1.0}, // one code length: a code-length code of one
        {"mixed", Mixed(), 0.5},
    };
}

} // namespace

TEST(Lh5Encoder, EveryParsingRoundTripsThroughTheUpdaterDecoder) {
    for (const auto parsing : {Lh5Encoder::Parsing::Priced, Lh5Encoder::Parsing::Lazy}) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) +
                         (parsing == Lh5Encoder::Parsing::Priced ? " priced" : " lazy"));
            const Encoded encoded = Encode(c.data, parsing);
            ASSERT_EQ(encoded.result.status, EncodeStatus::Done);
            EXPECT_EQ(encoded.result.unpackedSize, c.data.size());
            EXPECT_EQ(encoded.result.packedSize, encoded.packed.size());
            EXPECT_EQ(encoded.result.crc, UpdateCrc16(0, c.data.data(), c.data.size()));
            EXPECT_LE(encoded.packed.size(), c.data.size() * c.mostRatio + 64);
            EXPECT_EQ(Decode(encoded.packed, c.data.size()), c.data);
        }
    }
}

TEST(Lh5Encoder, PricedParsingIsSmallerThanLazy) {
    const Bytes text = Text(200000, 8);
    EXPECT_LT(Encode(text, Lh5Encoder::Parsing::Priced).packed.size(),
              Encode(text, Lh5Encoder::Parsing::Lazy).packed.size());
}

TEST(Lh5Encoder, BlocksAreCutWhereTheStatisticsChange) {
    // Parts of different statistics, their borders off any cut that the search starts from: in
    // one member they cost about what they cost apart, each with blocks of its own: at most 1 %
    // and a block header more (the prices that the parse starts a part with come from the one
    // before). In one block they would cost 2 to 8 % more.
    const std::vector<std::vector<Bytes>> members = {
        {Text(40013, 31), Noise(30011, 32)},
        {Skewed(20011), Text(9001, 33), Skewed(3001)},
        {Noise(5003, 34), Text(30011, 35), Skewed(9001)},
        {Text(20011, 36), Runs(20011), Noise(3001, 37)},
        {Text(12007, 39), Noise(2003, 40), Text(12007, 41)},
    };
    for (const auto& parts : members) {
        Bytes joined;
        std::size_t apart = 0;
        for (const Bytes& part : parts) {
            joined.insert(joined.end(), part.begin(), part.end());
            apart += Encode(part, Lh5Encoder::Parsing::Priced).packed.size();
        }
        EXPECT_LE(Encode(joined, Lh5Encoder::Parsing::Priced).packed.size(),
                  apart + apart / 100 + 24)
            << parts.size() << " parts of " << joined.size() << " bytes";
    }
}

TEST(Lh5Encoder, NoiseCostsItsBytesAndAFewHeaderBytesABlock) {
    // Its chance 3- and 4-byte matches would each lengthen some literal codes to 9 bits, which
    // costs a block of 65535 symbols about 70 bytes; with none its literal code is 8 bits flat.
    // (Bytes of a generator of good quality: those of Noise repeat no 3 bytes at short range.)
    std::mt19937 generator(42);
    Bytes noise(300000);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(generator() >> 24);
    const Encoded encoded = Encode(noise, Lh5Encoder::Parsing::Priced);
    EXPECT_LE(encoded.packed.size(), noise.size() + 5 * 8);
    EXPECT_EQ(Decode(encoded.packed, noise.size()), noise);
}

TEST(Lh5Encoder, RandomStretchesGoWithoutASearchYetWhatRepeatsThemIsFound) {
    // A stretch of random bytes goes out as literals without a search and without being put on
    // the chains. A repeat inside one is found, and so is a later stretch that repeats one: the
    // random one is put on the chains once a stretch after it is searched. (In random bytes a
    // match pays only where it is long: its symbols make some literal codes 9 bits long.)
    std::mt19937 generator(7);
    const auto random = [&](std::size_t size) {
        Bytes out(size);
        for (auto& byte : out) byte = static_cast<std::uint8_t>(generator() >> 24);
        return out;
    };
    constexpr std::size_t kStretch = 8192;
    const Bytes plain = random(kStretch);
    Bytes repeated = random(kStretch);
    std::copy_n(repeated.begin() + 1000, 300, repeated.begin() + 5000);
    const Bytes once = random(kStretch);
    Bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    const auto packed = [](const Bytes& input) {
        const Encoded encoded = Encode(input, Lh5Encoder::Parsing::Priced);
        EXPECT_EQ(Decode(encoded.packed, input.size()), input);
        return encoded.packed.size();
    };
    const std::size_t plainSize = packed(plain);
    EXPECT_LE(plainSize, kStretch + 16);
    EXPECT_LE(packed(repeated) + 200, plainSize); // the 300 bytes as matches
    EXPECT_LE(packed(twice), plainSize + 160);    // the second stretch as matches
}

TEST(Lh5Blocks, PricesAreTheInformationContentOfTheCounts) {
    // In sixteenths of a bit, at least one bit; a symbol not counted yet costs a bit more than
    // the dearest counted one.
    const std::vector<std::vector<std::uint32_t>> tables = {
        {1, 1, 2, 4, 0, 8}, {3000, 1000, 0, 1}, {65535, 1, 1}, {700, 1300, 2047, 2049, 99999}};
    for (const auto& freq : tables) {
        std::vector<std::uint32_t> prices(freq.size());
        Lh5BlockWriter::PricesFromFreq(freq.data(), static_cast<int>(freq.size()), prices.data());
        double total = 0;
        for (const std::uint32_t f : freq) total += f;
        double dearest = 0;
        for (std::size_t i = 0; i < freq.size(); ++i) {
            if (freq[i] == 0) continue;
            const double bits = std::max(std::log2(total / freq[i]), 1.0);
            EXPECT_NEAR(prices[i], 16 * bits, 1.0) << i;
            dearest = std::max(dearest, double(prices[i]));
        }
        for (std::size_t i = 0; i < freq.size(); ++i) {
            if (freq[i] == 0) {
                EXPECT_EQ(prices[i], dearest + 16);
            }
        }
    }
}

TEST(Lh5Blocks, ZeroRunsGoInTheirCheapestPieces) {
    // Against the plain search of every piece at every run length, for code lengths of 1 to 16
    // and unused symbols (64), the short and long runs with their extra bits.
    std::uint32_t seed = 41;
    constexpr int kLongest = Lh5BlockWriter::kLiteralSymbols;
    for (int round = 0; round < 300; ++round) {
        const int single = round % 11 == 0 ? 1 : 1 + static_cast<int>(Next(seed) % 16);
        const int shortRun = round % 7 == 0 ? 64 : 5 + static_cast<int>(Next(seed) % 16);
        const int longRun = round % 5 == 0 ? 64 : 10 + static_cast<int>(Next(seed) % 16);
        std::vector<int> least(kLongest + 1);
        std::vector<std::uint16_t> expected(kLongest + 1), first(kLongest + 1);
        for (int r = 1; r <= kLongest; ++r) {
            least[r] = least[r - 1] + single;
            expected[r] = 1;
            for (int piece = 3; piece <= std::min(r, 18); ++piece) {
                if (least[r - piece] + shortRun < least[r]) {
                    least[r] = least[r - piece] + shortRun;
                    expected[r] = static_cast<std::uint16_t>(piece);
                }
            }
            if (r >= 20 && longRun < least[r]) {
                least[r] = longRun;
                expected[r] = static_cast<std::uint16_t>(r);
            }
        }
        Lh5BlockWriter::CheapestZeroRuns(single, shortRun, longRun, kLongest, first.data());
        SCOPED_TRACE(std::to_string(single) + " " + std::to_string(shortRun) + " " +
                     std::to_string(longRun));
        for (int r = 1; r <= kLongest; ++r) ASSERT_EQ(first[r], expected[r]) << r;
    }
}

TEST(Lh5Blocks, EveryBlockTakesTheBitsItsPlanCounted) {
    // Symbol streams whose statistics change along the way (so that blocks are cut, codes
    // flattened and zero runs sent in pieces), long enough for a full collection, and ones with a
    // single literal or a single distance, whose blocks have no codes.
    struct Stream {
        const char* name;
        int symbols;
        std::uint32_t literalSpan; // literals from 0 to this, skewed towards the low ones
        int matchEvery;            // a match after this many literals (0: none)
        std::uint32_t distanceSpan;
    };
    const Stream streams[] = {
        {"text-like", 150000, 90, 3, 8192}, {"noise", 20000, 256, 0, 1},
        {"one literal", 5000, 1, 0, 1},     {"one distance", 3000, 40, 2, 1},
        {"short", 200, 20, 4, 300},
    };
    for (const Stream& stream : streams) {
        Bytes out;
        const Lh5BlockWriter::Writer write = [&](const std::uint8_t* data, std::size_t size) {
            out.insert(out.end(), data, data + size);
            return true;
        };
        Lh5BlockWriter blocks;
        blocks.Start(write);
        std::uint32_t seed = 5;
        for (int i = 0; i < stream.symbols; ++i) {
            // The skew changes every 7000 symbols.
            const std::uint32_t shift = (i / 7000) % 3;
            if (stream.matchEvery > 0 && i % (stream.matchEvery + 1) == stream.matchEvery) {
                const int length = 3 + static_cast<int>((Next(seed) % 254) >> (2 * shift));
                blocks.AddMatch(length, 1 + static_cast<int>(Next(seed) % stream.distanceSpan));
            } else {
                const std::uint32_t r = Next(seed) % stream.literalSpan;
                blocks.AddLiteral(static_cast<std::uint8_t>((r * r >> shift) / stream.literalSpan));
            }
        }
        const int padding = blocks.Finish();
        EXPECT_EQ(blocks.PlannedBits() + static_cast<std::uint64_t>(padding), 8 * out.size())
            << stream.name;
    }
}

TEST(Lh5Encoder, OutputDoesNotDependOnHowTheInputArrives) {
    const Bytes data = Text(100000, 9);
    for (const auto parsing : {Lh5Encoder::Parsing::Priced, Lh5Encoder::Parsing::Lazy}) {
        const Bytes whole = Encode(data, parsing).packed;
        EXPECT_EQ(Encode(data, parsing, 1).packed, whole);
        EXPECT_EQ(Encode(data, parsing, 7777).packed, whole);
    }
}

TEST(Lh5Encoder, ChunksOfALargeMemberAreTheSameOnAnyThreadCountAndJoinedBitExactly) {
    // Chunk boundaries inside text, noise and runs, and a short last chunk.
    Bytes data = Text(Lh5Encoder::kChunkSize - 5000, 21);
    for (const Bytes& part : {Noise(9000, 22), Runs(Lh5Encoder::kChunkSize), Text(300000, 23)})
        data.insert(data.end(), part.begin(), part.end());
    for (const auto parsing : {Lh5Encoder::Parsing::Lazy, Lh5Encoder::Parsing::Priced}) {
        SCOPED_TRACE(parsing == Lh5Encoder::Parsing::Priced ? "priced" : "lazy");
        const Encoded one = Encode(data, parsing);
        ASSERT_EQ(one.result.status, EncodeStatus::Done);
        EXPECT_EQ(one.result.packedSize, one.packed.size());
        EXPECT_EQ(Decode(one.packed, data.size()), data);
        for (const unsigned threads : {2u, 5u})
            EXPECT_EQ(Encode(data, parsing, 1 << 30, threads).packed, one.packed) << threads;
        EXPECT_EQ(Encode(data, parsing, 65537, 3).packed, one.packed);
    }
}

TEST(Lh5Encoder, BaselineLoopsAndWideHeadsGiveTheBytesOfTheFastForms) {
    // Matches of every length and range, runs up to the longest, far and near ones; chunks
    // small enough for two-byte heads and larger ones.
    for (const auto parsing : {Lh5Encoder::Parsing::Priced, Lh5Encoder::Parsing::Lazy}) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) +
                         (parsing == Lh5Encoder::Parsing::Priced ? " priced" : " lazy"));
            Bytes data = c.data;
            data.resize(data.size() + Lh5Encoder::kSlack);
            auto encode = [&](bool baselineLoops, bool wideHeads) {
                auto encoder = std::make_unique<Lh5Encoder>();
                if (baselineLoops) encoder->UseBaselineLoops();
                if (wideHeads) encoder->UseWideHeads();
                Bytes packed;
                const Lh5Encoder::Writer write = [&](const std::uint8_t* bytes, std::size_t size) {
                    packed.insert(packed.end(), bytes, bytes + size);
                    return true;
                };
                encoder->EncodeChunk(data.data(), 0, static_cast<int>(c.data.size()), parsing,
                                     write);
                return packed;
            };
            const Bytes fast = encode(false, false);
            if (parsing == Lh5Encoder::Parsing::Priced) {
                EXPECT_EQ(encode(true, false), fast);
            }
            EXPECT_EQ(encode(false, true), fast);
        }
    }
}

TEST(Lh5Encoder, AChunkStartsWithThePreviousWindow) {
    // Noise repeating every 8192 bytes is all matches after its first period, also where the
    // second chunk begins; without that window it would send its first 8192 bytes as literals.
    const Bytes chunk = Period8192(Lh5Encoder::kChunkSize);
    const Bytes two = Period8192(2 * Lh5Encoder::kChunkSize);
    const Encoded encoded = Encode(two, Lh5Encoder::Parsing::Lazy, 1 << 30, 2);
    EXPECT_LT(encoded.packed.size(),
              2 * Encode(chunk, Lh5Encoder::Parsing::Lazy).packed.size() - 6000);
    EXPECT_EQ(Decode(encoded.packed, two.size()), two);
}

TEST(Lh5Encoder, ReportsReadAndWriteFailures) {
    const auto fails = [](std::uint8_t*, std::size_t) { return std::int64_t(-1); };
    const auto keeps = [](const std::uint8_t*, std::size_t) { return true; };
    EXPECT_EQ(EncodeMember(fails, keeps, Lh5Encoder::Parsing::Priced, 1).status,
              EncodeStatus::ReadFailed);

    const Bytes noise = Noise(300000, 10);
    std::size_t at = 0;
    const auto reads = [&](std::uint8_t* buffer, std::size_t size) {
        const std::size_t n = std::min(size, noise.size() - at);
        std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
        at += n;
        return static_cast<std::int64_t>(n);
    };
    const auto refuses = [](const std::uint8_t*, std::size_t) { return false; };
    EXPECT_EQ(EncodeMember(reads, refuses, Lh5Encoder::Parsing::Priced, 1).status,
              EncodeStatus::WriteFailed);
}

TEST(Huffman, LengthsFillTheCodeSpaceWithinTheLimit) {
    std::vector<std::uint32_t> fibonacci(30);
    fibonacci[0] = fibonacci[1] = 1;
    for (std::size_t i = 2; i < fibonacci.size(); ++i)
        fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    std::vector<std::uint32_t> sparse(510, 0);
    sparse[3] = 1000;
    sparse[400] = 1;
    sparse[509] = 7;
    // Counts over three bytes in no order: the radix sort that many used symbols go through.
    std::vector<std::uint32_t> spread(300);
    for (std::size_t i = 0; i < spread.size(); ++i)
        spread[i] = 1 + static_cast<std::uint32_t>(i * 7919 % 70001);
    const std::vector<std::vector<std::uint32_t>> tables = {
        {5, 9}, fibonacci, std::vector<std::uint32_t>(510, 3), sparse, spread};
    for (const auto& freq : tables) {
        const int count = static_cast<int>(freq.size());
        const auto used = std::count_if(freq.begin(), freq.end(), [](auto f) { return f != 0; });
        HuffmanShape shape;
        EXPECT_EQ(shape.Build(freq.data(), count), used);
        // Every limit down to the fewest bits that tell the used symbols apart.
        for (int limit = 16; (1 << limit) >= used; --limit) {
            SCOPED_TRACE(limit);
            std::vector<std::uint8_t> lengths(freq.size());
            if (limit == 16) {
                EXPECT_EQ(MakeHuffmanLengths(freq.data(), count, 16, lengths.data()), used);
            } else {
                shape.Lengths(limit, lengths.data());
            }
            std::uint64_t space = 0;
            for (std::size_t i = 0; i < freq.size(); ++i) {
                EXPECT_EQ(lengths[i] == 0, freq[i] == 0);
                EXPECT_LE(lengths[i], limit);
                if (lengths[i] != 0) space += std::uint64_t(1) << (16 - lengths[i]);
                for (std::size_t j = 0; j < freq.size(); ++j) {
                    if (freq[i] > freq[j] && freq[j] != 0) {
                        EXPECT_LE(lengths[i], lengths[j]);
                    }
                }
            }
            EXPECT_EQ(space, 65536u);
        }
    }

    // One symbol or none: no code at all, the block sends the symbol itself.
    const std::uint32_t single[4] = {0, 0, 12, 0};
    std::uint8_t lengths[4];
    EXPECT_EQ(MakeHuffmanLengths(single, 4, 16, lengths), 1);
    EXPECT_EQ(std::count(lengths, lengths + 4, 0), 4);
}

TEST(Huffman, CanonicalCodesPutShorterCodesFirstAndEqualLengthsInSymbolOrder) {
    const std::uint8_t lengths[7] = {3, 1, 4, 0, 4, 3, 3};
    std::uint16_t codes[7];
    MakeCanonicalCodes(lengths, 7, codes);
    EXPECT_EQ(codes[1], 0b0);
    EXPECT_EQ(codes[0], 0b100);
    EXPECT_EQ(codes[5], 0b101);
    EXPECT_EQ(codes[6], 0b110);
    EXPECT_EQ(codes[2], 0b1110);
    EXPECT_EQ(codes[4], 0b1111);
}

TEST(MemberHeader, LevelOneFieldsStandWhereTheReaderTakesThem) {
    MemberInfo member;
    member.name = "data\\map.bin";
    member.packedSize = 0x01020304;
    member.unpackedSize = 0x0A0B0C0D;
    member.dosTime = 0x5D209609;
    member.attribute = 0x20;
    member.crc = 0xBEEF;
    const std::vector<std::uint8_t> h = MakeMemberHeader(member);
    const int n = static_cast<int>(member.name.size());
    const int size = 25 + n;
    ASSERT_EQ(h.size(), static_cast<std::size_t>(size + 2));
    EXPECT_EQ(h[0], size);
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) sum += h[i];
    EXPECT_EQ(h[1], sum & 0xFF);
    EXPECT_EQ(std::string(h.begin() + 2, h.begin() + 7), "-lh5-");
    const std::vector<std::uint8_t> fixed = {4,    3,    2,    1,    0x0D, 0x0C, 0x0B, 0x0A,
                                             0x09, 0x96, 0x20, 0x5D, 0x20, 1,    12};
    EXPECT_EQ(std::vector<std::uint8_t>(h.begin() + 7, h.begin() + 22), fixed);
    EXPECT_EQ(std::string(h.begin() + 22, h.begin() + 22 + n), member.name);
    EXPECT_EQ(h[size - 3], 0xEF); // CRC, low byte first
    EXPECT_EQ(h[size - 2], 0xBE);
    EXPECT_EQ(h[size - 1], 'M');
    EXPECT_EQ(h[size], 0); // no extended header
    EXPECT_EQ(h[size + 1], 0);
}

TEST(MemberHeader, DosTimeIsLocalTimeInTwoSecondStepsClampedToItsRange) {
    const auto fileTime = [](std::time_t t) {
        const std::uint64_t v = (static_cast<std::uint64_t>(t) + 11644473600u) * 10000000u;
        return plat::FileTime{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
    };
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 6;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 11;
    local.tm_isdst = -1;
    EXPECT_EQ(DosTimeFromFileTime(fileTime(std::mktime(&local))),
              (44u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u);
    EXPECT_EQ(DosTimeFromFileTime(plat::FileTime{}), (1u << 21) | (1u << 16)); // 1601: 1980-01-01
    EXPECT_EQ(DosTimeFromFileTime(plat::FileTime{0, 0xFFFFFFFF}) >> 25, 127u); // 2107 at most
}

TEST(MemberHeader, AttributeKeepsTheMsDosBits) {
    EXPECT_EQ(MemberAttribute(plat::kAttrArchive | plat::kAttrReadOnly | plat::kAttrNormal |
                              plat::kAttrReparsePoint),
              0x21);
    EXPECT_EQ(MemberAttribute(plat::kAttrHidden | plat::kAttrSystem), 0x06);
}

namespace {

plat::Op g_failing; // the operation the fault hook makes fail on the archive's temporary file

bool FailOnTemporary(plat::Op operation, const char* path) {
    const std::string p = path;
    return operation == g_failing && p.size() > 7 && p.compare(p.size() - 7, 7, ".lhatmp") == 0;
}

void WriteFile(const char* path, const Bytes& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ArchiveOutput, GathersSmallPiecesAndMendsHeadersWhereverTheyAre) {
    // Members of a header and data, each header written again with new bytes once its data are
    // out: the first's data go out as they come (its header is in the file by then), the
    // second's are gathered with their header.
    const Bytes large = Noise(40000, 31), small = Noise(300, 32);
    Bytes expected;
    {
        const plat::FileHandle file(plat::FileOpen("output_test.lzh", plat::OpenMode::Create));
        ASSERT_TRUE(file);
        ArchiveOutput output(file.get());
        for (const Bytes* data : {&large, &small}) {
            const std::uint64_t start = output.Size();
            const Bytes placeholder(30, 0), header = Noise(30, static_cast<std::uint32_t>(start));
            ASSERT_TRUE(output.Append(placeholder.data(), placeholder.size()));
            ASSERT_TRUE(output.Append(data->data(), data->size()));
            ASSERT_TRUE(output.Append(data->data(), 1));
            ASSERT_TRUE(output.Rewrite(start, header.data(), header.size()));
            expected.insert(expected.end(), header.begin(), header.end());
            expected.insert(expected.end(), data->begin(), data->end());
            expected.push_back((*data)[0]);
            EXPECT_EQ(output.Size(), expected.size());
        }
        ASSERT_TRUE(output.Flush());
    }
    EXPECT_EQ(ReadFile("output_test.lzh"), expected);
    std::remove("output_test.lzh");
}

TEST(CommandAdd, AnArchiveThatCannotBeWrittenLeavesTheOldOneAndNoTemporary) {
    const Bytes old = {'o', 'l', 'd'};
    WriteFile("add_test_a.bin", Text(300000, 11));
    WriteFile("add_test_b.bin", Noise(200000, 12));
    WriteFile("add_test_s.bin", Text(3000, 13));
    const std::pair<plat::Op, const char*> operations[] = {{plat::Op::FileOpen, "FileOpen"},
                                                           {plat::Op::FileWrite, "FileWrite"},
                                                           {plat::Op::FileSeek, "FileSeek"},
                                                           {plat::Op::MoveFile, "MoveFile"}};
    char a[] = "-q2", archive[] = "add_test.lzh", first[] = "add_test_a.bin",
         second[] = "add_test_b.bin", small[] = "add_test_s.bin";
    // A small member goes out in one write at the end; a large one is written in place, and only
    // it has its header seeked back to; several members are made ahead.
    struct Run {
        std::vector<char*> args;
        const char* files;
        bool seeks;
    };
    const Run runs[] = {{{a, archive, small}, "one small file", false},
                        {{a, archive, first}, "one large file", true},
                        {{a, archive, first, second}, "two files", false}};
    for (const auto& [operation, name] : operations) {
        for (const auto& [args, files, seeks] : runs) {
            if (operation == plat::Op::FileSeek && !seeks) continue;
            SCOPED_TRACE(std::string(name) + ", " + files);
            WriteFile("add_test.lzh", old);
            g_failing = operation;
            std::vector<char*> argv = args;
            plat::SetFaultHook(FailOnTemporary);
            const int status = CommandAdd(static_cast<int>(argv.size()), argv.data());
            plat::SetFaultHook(nullptr);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(ReadFile("add_test.lzh"), old);
            EXPECT_FALSE(plat::PathExists("add_test.lzh.lhatmp"));
        }
    }
    for (const char* path : {"add_test.lzh", "add_test_a.bin", "add_test_b.bin", "add_test_s.bin"})
        std::remove(path);
}

bool FailWorkingSets(plat::Op operation, const char*) {
    return operation == plat::Op::AllocateWorkingSet;
}

TEST(CommandAdd, WithoutMemoryForTheEncoderTheOldArchiveStays) {
    const Bytes old = {'o', 'l', 'd'};
    WriteFile("add_test_a.bin", Text(300000, 21));
    WriteFile("add_test_b.bin", Noise(200000, 22));
    WriteFile("add_test_c.bin", Text(1500000, 23)); // two chunks: on two threads with -j2
    char a[] = "-q2", j2[] = "-j2", archive[] = "add_test.lzh", first[] = "add_test_a.bin",
         second[] = "add_test_b.bin", large[] = "add_test_c.bin";
    const std::pair<std::vector<char*>, const char*> runs[] = {
        {{a, archive, first}, "one file"},
        {{a, archive, first, second}, "two files"},
        {{a, j2, archive, large}, "two chunks on two threads"}};
    for (const auto& [args, name] : runs) {
        SCOPED_TRACE(name);
        WriteFile("add_test.lzh", old);
        std::vector<char*> argv = args;
        plat::SetFaultHook(FailWorkingSets);
        const int status = CommandAdd(static_cast<int>(argv.size()), argv.data());
        plat::SetFaultHook(nullptr);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(ReadFile("add_test.lzh"), old);
        EXPECT_FALSE(plat::PathExists("add_test.lzh.lhatmp"));
    }
    for (const char* path : {"add_test.lzh", "add_test_a.bin", "add_test_b.bin", "add_test_c.bin"})
        std::remove(path);
}
