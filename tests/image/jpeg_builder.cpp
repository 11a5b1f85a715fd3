/*
 * Builds a JPEG byte stream through chained calls, each appending to one shared buffer. Header
 * segments go in as whole bytes, while coded data gathers bit by bit in an accumulator that
 * reaches the buffer only when eight bits are complete. Segments do not flush that accumulator, so
 * pending bits must be flushed before another segment or before the bytes are read; the end and
 * restart markers do this themselves. Values are not checked, which lets a caller describe
 * impossible frames and tables.
 */
#include "tests/image/jpeg_builder.h"

#include <cstdlib>

JpegBuilder& JpegBuilder::Soi() {
    Put(0xFF);
    Put(0xD8);
    return *this;
}

JpegBuilder& JpegBuilder::Eoi() {
    Flush();
    Put(0xFF);
    Put(0xD9);
    return *this;
}

JpegBuilder& JpegBuilder::Segment(std::uint8_t marker, const std::vector<std::uint8_t>& payload) {
    Put(0xFF);
    Put(marker);
    // The length field counts its own two bytes but not the marker: a 65-byte payload gives 67,
    // written 0x00 0x43.
    std::size_t length = payload.size() + 2;
    Put(std::uint8_t(length >> 8));
    Put(std::uint8_t(length));
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return *this;
}

JpegBuilder& JpegBuilder::Dqt(int number, std::uint8_t value) {
    std::vector<std::uint8_t> payload(65, value);
    payload[0] = std::uint8_t(number);
    return Segment(0xDB, payload);
}

JpegBuilder& JpegBuilder::Sof0(int width, int height, const std::vector<Component>& components) {
    std::vector<std::uint8_t> payload = {8,
                                         std::uint8_t(height >> 8),
                                         std::uint8_t(height),
                                         std::uint8_t(width >> 8),
                                         std::uint8_t(width),
                                         std::uint8_t(components.size())};
    // Ids run from 1 in list order, and Sos() numbers the same way, so the nth scan component
    // refers to the nth frame component.
    int id = 1;
    for (const Component& c : components) {
        payload.push_back(std::uint8_t(id++));
        payload.push_back(std::uint8_t(c.h << 4 | c.v));
        payload.push_back(std::uint8_t(c.tq));
    }
    return Segment(0xC0, payload);
}

JpegBuilder& JpegBuilder::Dht(std::uint8_t classAndNumber, const std::vector<std::uint8_t>& counts,
                              const std::vector<std::uint8_t>& symbols) {
    std::vector<std::uint8_t> payload = {classAndNumber};
    payload.insert(payload.end(), counts.begin(), counts.end());
    payload.insert(payload.end(), symbols.begin(), symbols.end());
    return Segment(0xC4, payload);
}

JpegBuilder& JpegBuilder::DcTable(int number) {
    std::vector<std::uint8_t> counts(16, 0), symbols;
    // Codes of one length are assigned upward from 0, so sixteen 4-bit codes make each symbol its
    // own code.
    counts[3] = 16;
    for (int s = 0; s < 16; ++s) symbols.push_back(std::uint8_t(s));
    return Dht(std::uint8_t(number), counts, symbols);
}

JpegBuilder& JpegBuilder::AcTable(int number) {
    std::vector<std::uint8_t> counts(16, 0), symbols;
    counts[7] = 255;
    for (int s = 0; s < 255; ++s) symbols.push_back(std::uint8_t(s));
    return Dht(std::uint8_t(0x10 | number), counts, symbols);
}

JpegBuilder& JpegBuilder::Dri(int interval) {
    return Segment(0xDD, {std::uint8_t(interval >> 8), std::uint8_t(interval)});
}

JpegBuilder& JpegBuilder::Sos(const std::vector<ScanComponent>& components) {
    std::vector<std::uint8_t> payload = {std::uint8_t(components.size())};
    int id = 1;
    for (const ScanComponent& c : components) {
        payload.push_back(std::uint8_t(id++));
        payload.push_back(std::uint8_t(c.td << 4 | c.ta));
    }
    payload.insert(payload.end(), {0, 63, 0});
    return Segment(0xDA, payload);
}

void JpegBuilder::PutValue(int value, int& size, std::uint32_t& bits) {
    int magnitude = std::abs(value);
    size = 0;
    while ((magnitude >> size) != 0) ++size;
    // Negative values are stored offset by 2^size - 1: -5 has size 3 and bits -5 + 7 = 2, or 010.
    // Zero has size 0 and no bits.
    bits = value >= 0 ? std::uint32_t(value) : std::uint32_t(value + (1 << size) - 1);
}

JpegBuilder& JpegBuilder::Block(int dcDifference, std::initializer_list<std::pair<int, int>> ac) {
    int size;
    std::uint32_t bits;
    PutValue(dcDifference, size, bits);
    Bits(std::uint32_t(size), 4);
    Bits(bits, size);
    int k = 0;
    for (auto [run, value] : ac) {
        PutValue(value, size, bits);
        // Run and size share one byte, so each must stay within 15.
        Bits(std::uint32_t(run << 4 | size), 8);
        Bits(bits, size);
        k += run + 1;
    }
    // k counts the AC coefficients covered; at 63 the block is full and a decoder expects no
    // end-of-block code.
    if (k < 63) Bits(0x00, 8);
    return *this;
}

JpegBuilder& JpegBuilder::Bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        accumulator_ = accumulator_ << 1 | ((value >> i) & 1);
        if (++pending_ == 8) {
            Put(std::uint8_t(accumulator_));
            // A zero after a data byte of 0xFF keeps it from being read as a marker.
            if (std::uint8_t(accumulator_) == 0xFF) Put(0x00);
            accumulator_ = 0;
            pending_ = 0;
        }
    }
    return *this;
}

JpegBuilder& JpegBuilder::Flush() {
    while (pending_ != 0) Bits(1, 1);
    return *this;
}

JpegBuilder& JpegBuilder::Rst(int n) {
    Flush();
    Put(0xFF);
    Put(std::uint8_t(0xD0 + n));
    return *this;
}
