// The inverse DCT against its formula summed term by term, the vector paths against their scalar
// twins, and the Huffman lookup against the bit-by-bit MAXCODE/MINCODE/VALPTR procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "updater/image/colour_convert.h"
#include "updater/image/inverse_dct.h"
#include "updater/image/jpeg_huffman.h"
#include "updater/image/vector_path.h"

namespace {

// c(u) cos((2x + 1) u pi / 16), the cosine rounded to four decimals, in single precision.
float FormulaMatrix(int u, int x) {
    double c = std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16);
    float rounded = float(std::round(c * 10000) / 10000);
    return u == 0 ? 0.7071f * rounded : rounded;
}

void FormulaDct(const std::int16_t f[64], std::int16_t out[64]) {
    float t[8][8];
    for (int y = 0; y < 8; ++y)
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int u = 0; u < 8; ++u) sum += double(FormulaMatrix(u, y)) * double(f[u * 8 + v]);
            t[y][v] = float(sum);
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) sum += double(t[y][v]) * double(FormulaMatrix(v, x));
            out[y * 8 + x] = std::int16_t(int(sum * 0.25));
        }
}

TEST(InverseDct, MatrixHasTheFourDecimalCosines) {
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(DctMatrix(u, x), FormulaMatrix(u, x)) << u << x;
    EXPECT_EQ(DctMatrix(0, 3), 0.7071f);
    EXPECT_EQ(DctMatrix(1, 0), 0.9808f);
    EXPECT_EQ(DctMatrix(7, 0), 0.1951f);
}

// Blocks of four kinds: a few low coefficients, up to 20 anywhere, all 64 in a decoder's range,
// all 64 at the extremes of 16 bits; with the extent of their coefficients.
struct RandomBlock {
    std::int16_t block[64] = {};
    int rows = 1, columns = 1;

    RandomBlock(std::mt19937& random, int kind) {
        int filled = kind == 0 ? 1 + int(random() % 4) : kind == 1 ? int(random() % 20) : 64;
        int range = kind == 3 ? 32768 : kind == 2 ? 1024 : 300;
        for (int i = 0; i < filled; ++i) {
            int at = kind >= 2 ? i : int(random() % 64);
            block[at] = std::int16_t(int(random() % (2 * range)) - range);
        }
        for (int i = 0; i < 64; ++i)
            if (block[i] != 0) {
                rows = std::max(rows, i / 8 + 1);
                columns = std::max(columns, i % 8 + 1);
            }
    }
};

TEST(InverseDct, EqualsFormulaOnSparseDenseAndExtremeBlocks) {
    std::mt19937 random(1234);
    for (int trial = 0; trial < 20000; ++trial) {
        RandomBlock random_block(random, trial % 4);
        const std::int16_t* block = random_block.block;
        int rows = random_block.rows, columns = random_block.columns;
        std::int16_t expected[64], full[64], bounded[64];
        FormulaDct(block, expected);
        InverseDct(block, full);
        InverseDct(block, bounded, rows, columns);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(full[i], expected[i]) << "trial " << trial;
            ASSERT_EQ(bounded[i], expected[i]) << "trial " << trial;
        }
    }
}

TEST(VectorPath, InverseDctGivesTheScalarSamples) {
    if (!VectorPathUsable()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
    std::mt19937 random(4321);
    for (int trial = 0; trial < 40000; ++trial) {
        RandomBlock b(random, trial % 4);
        // The extent found, or a larger one as a decoder that tracks less tightly would give.
        int rows = trial % 3 == 0 ? 8 : b.rows, columns = trial % 5 == 0 ? 8 : b.columns;
        std::uint8_t scalar[64], vector[64];
        InverseDctToSamples(b.block, scalar, rows, columns);
        InverseDctToSamplesVector(b.block, vector, rows, columns);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(int(vector[i]), int(scalar[i])) << "trial " << trial << " sample " << i;
    }
}

// Every combination of the three samples, in rows of every length up to 40 (the vector path's
// remainder included) and in rows of 65536.
TEST(VectorPath, ColourConversionGivesTheScalarBytesForEverySample) {
    if (!VectorPathUsable()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
    std::vector<std::uint8_t> lum(65536), cb(65536), cr(65536);
    std::vector<std::uint8_t> scalar(3 * 65536), vector(3 * 65536);
    for (int i = 0; i < 65536; ++i) {
        cb[std::size_t(i)] = std::uint8_t(i);
        cr[std::size_t(i)] = std::uint8_t(i >> 8);
    }
    for (int y = 0; y < 256; ++y) {
        std::fill(lum.begin(), lum.end(), std::uint8_t(y));
        YccToBgr(lum.data(), cb.data(), cr.data(), 65536, scalar.data());
        YccToBgrVector(lum.data(), cb.data(), cr.data(), 65536, vector.data());
        ASSERT_EQ(vector, scalar) << "luminance " << y;
    }
    std::mt19937 random(5);
    for (int count = 1; count <= 40; ++count) {
        for (int i = 0; i < count; ++i) {
            lum[std::size_t(i)] = std::uint8_t(random());
            cb[std::size_t(i)] = std::uint8_t(random());
            cr[std::size_t(i)] = std::uint8_t(random());
        }
        std::fill(vector.begin(), vector.end(), 0);
        YccToBgr(lum.data(), cb.data(), cr.data(), count, scalar.data());
        YccToBgrVector(lum.data(), cb.data(), cr.data(), count, vector.data());
        auto written = std::ptrdiff_t(3 * count);
        ASSERT_TRUE(std::equal(vector.begin(), vector.begin() + written, scalar.begin()))
            << "count " << count;
        ASSERT_TRUE(
            std::all_of(vector.begin() + written, vector.end(), [](auto b) { return b == 0; }))
            << "count " << count << ": written past the row";
    }
}

// T.81 F.2.2.3, one bit at a time.
struct BitByBit {
    int maxCode[17], minCode[17], valPtr[17];
    std::vector<std::uint8_t> values;

    BitByBit(const std::uint8_t counts[16], const std::vector<std::uint8_t>& symbols)
        : values(symbols) {
        int code = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            if (counts[l - 1] == 0) {
                maxCode[l] = -1;
            } else {
                valPtr[l] = k;
                minCode[l] = code;
                code += counts[l - 1];
                k += counts[l - 1];
                maxCode[l] = code - 1;
            }
            code <<= 1;
        }
    }

    // The symbol at bit offset *bit of data, or -1; advances *bit.
    int Decode(const std::vector<std::uint8_t>& data, std::size_t* bit) const {
        auto next = [&] {
            std::size_t b = (*bit)++;
            return b / 8 < data.size() ? (data[b / 8] >> (7 - b % 8)) & 1 : 0;
        };
        int code = next();
        int l = 1;
        while (maxCode[l] == -1 || code > maxCode[l]) {
            if (++l > 16) return -1;
            code = (code << 1) | next();
        }
        return values[std::size_t(valPtr[l] + code - minCode[l])];
    }
};

TEST(HuffmanTable, LookupGivesTheSymbolsOfTheBitByBitProcedure) {
    std::mt19937 random(99);
    for (int trial = 0; trial < 300; ++trial) {
        // Random counts within the code space, sometimes complete, sometimes sparse and long.
        std::uint8_t counts[16] = {};
        int space = 1; // codes still free at the current length
        int total = 0;
        for (int l = 1; l <= 16; ++l) {
            space *= 2;
            int limit = std::min({space, 255 - total, trial % 3 == 0 ? 3 : 40});
            int count = l < 2 + trial % 7 ? 0 : int(random() % std::uint32_t(limit + 1));
            if (l == 16 && trial % 2 == 0) count = std::min(space, 255 - total);
            counts[l - 1] = std::uint8_t(count);
            space -= count;
            total += count;
            if (space > 4096) space = 4096; // more than the remaining counts can fill
        }
        std::vector<std::uint8_t> symbols(static_cast<std::size_t>(total));
        for (auto& s : symbols) s = std::uint8_t(random());
        HuffmanTable table;
        ASSERT_TRUE(table.Build(counts, symbols.data()));
        BitByBit reference(counts, symbols);

        // Data without 0xFF bytes, so that bit offsets are byte offsets times 8.
        std::vector<std::uint8_t> data(512);
        for (auto& b : data) b = std::uint8_t(random() % 255);
        JpegBitInput in;
        in.Start(data.data(), data.size(), 0);
        std::size_t bit = 0;
        for (int n = 0; n < 400 && bit < 8 * data.size() - 16; ++n) {
            int expected = reference.Decode(data, &bit);
            int actual = table.Decode(in);
            ASSERT_EQ(actual, expected) << "trial " << trial << " symbol " << n;
            if (expected < 0) break;
            ASSERT_EQ(in.Position(), (bit + 7) / 8) << "trial " << trial << " symbol " << n;
        }

        // The AC form: the symbol, then RECEIVE and EXTEND of its size bits.
        in.Start(data.data(), data.size(), 0);
        bit = 0;
        for (int n = 0; n < 300 && bit < 8 * data.size() - 32; ++n) {
            int expected = reference.Decode(data, &bit);
            int symbol = -1, value = 0;
            bool decoded = table.DecodeAc(in, symbol, value);
            ASSERT_EQ(decoded, expected >= 0) << "trial " << trial << " AC symbol " << n;
            if (!decoded) break;
            ASSERT_EQ(symbol, expected);
            int size = expected & 15;
            std::uint32_t bits = 0;
            for (int i = 0; i < size; ++i, ++bit)
                bits = bits << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1);
            int extended =
                size == 0 || bits >= (1u << (size - 1)) ? int(bits) : int(bits) - (1 << size) + 1;
            ASSERT_EQ(value, extended) << "trial " << trial << " AC symbol " << n;
            ASSERT_EQ(in.Position(), (bit + 7) / 8) << "trial " << trial << " AC symbol " << n;
        }
    }
}

TEST(HuffmanTable, RejectsCountsBeyondTheCodeSpace) {
    std::uint8_t counts[16] = {2, 1};
    std::uint8_t symbols[3] = {1, 2, 3};
    HuffmanTable table;
    EXPECT_FALSE(table.Build(counts, symbols));
    EXPECT_FALSE(table.Present());
    counts[1] = 0;
    EXPECT_TRUE(table.Build(counts, symbols)); // a full code space is fine
}

TEST(JpegBitInput, PositionCountsStuffedBytesAndStopsAtTheEnd) {
    const std::uint8_t data[] = {0xAB, 0xFF, 0x00, 0xCD, 0xFF};
    JpegBitInput in;
    in.Start(data, sizeof data, 0);
    EXPECT_EQ(in.Receive(4), 0xAu);
    EXPECT_EQ(in.Position(), 1u); // the partly used byte counts as taken
    EXPECT_EQ(in.Receive(8), 0xBFu);
    EXPECT_EQ(in.Position(), 3u); // 0xFF and its stuffed zero
    EXPECT_EQ(in.Receive(12), 0xFCDu);
    EXPECT_EQ(in.Position(), 4u);
    EXPECT_FALSE(in.Overrun());
    EXPECT_EQ(in.Receive(4), 0xFu);
    EXPECT_EQ(in.Position(), 6u); // a last 0xFF passes over the byte that is not there
    EXPECT_FALSE(in.Overrun());
    EXPECT_EQ(in.Receive(4), 0xFu);
    EXPECT_FALSE(in.Overrun());
    EXPECT_EQ(in.Receive(1), 0u);
    EXPECT_TRUE(in.Overrun());
}

} // namespace

// Long coded data with stuffed bytes at every offset against the bytes unstuffed by hand: the
// input loads eight bytes at once where none is 0xFF and one at a time elsewhere.
TEST(JpegBitInput, ReadsStuffedDataInPiecesOfEverySize) {
    std::mt19937 random(77);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::uint8_t> data, plain;
        while (data.size() < 300) {
            bool stuffed = random() % (1 + trial % 16) == 0;
            std::uint8_t byte = stuffed ? 0xFF : std::uint8_t(random() % 255);
            data.push_back(byte);
            plain.push_back(byte);
            if (stuffed) data.push_back(0x00);
        }
        JpegBitInput in;
        in.Start(data.data(), data.size(), 0);
        std::size_t bit = 0;
        while (bit + 16 <= 8 * plain.size()) {
            int count = 1 + int(random() % 16);
            std::uint32_t expected = 0;
            for (int i = 0; i < count; ++i, ++bit)
                expected = expected << 1 | ((plain[bit / 8] >> (7 - bit % 8)) & 1);
            ASSERT_EQ(in.Receive(count), expected) << "trial " << trial << " bit " << bit;
            // Where a byte-at-a-time reader stands: past the stuffed zero of a 0xFF it took.
            std::size_t whole = (bit + 7) / 8, at = 0;
            for (std::size_t i = 0; i < whole; ++i) at += plain[i] == 0xFF ? 2 : 1;
            ASSERT_EQ(in.Position(), at) << "trial " << trial << " bit " << bit;
        }
        EXPECT_FALSE(in.Overrun());
    }
}
