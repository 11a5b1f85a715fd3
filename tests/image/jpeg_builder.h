// Writes small baseline JPEGs segment by segment, for the cases that an encoder never makes:
// damaged tables and headers, missing restart markers, exact sample values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

class JpegBuilder {
  public:
    struct Component {
        int h = 1, v = 1, tq = 0;
    };
    struct ScanComponent {
        int td = 0, ta = 0;
    };

    JpegBuilder& Soi();
    JpegBuilder& Eoi();
    JpegBuilder& Segment(std::uint8_t marker, const std::vector<std::uint8_t>& payload);
    // A table of 64 equal entries.
    JpegBuilder& Dqt(int number, std::uint8_t value);
    JpegBuilder& Sof0(int width, int height, const std::vector<Component>& components);
    // The simple tables that Block() codes with: DC symbol s has the 4-bit code s (s = 0 to
    // 15); AC symbol rs has the 8-bit code rs (rs = 0 to 254).
    JpegBuilder& DcTable(int number);
    JpegBuilder& AcTable(int number);
    // A table given by its class-and-number byte, counts and symbols.
    JpegBuilder& Dht(std::uint8_t classAndNumber, const std::vector<std::uint8_t>& counts,
                     const std::vector<std::uint8_t>& symbols);
    JpegBuilder& Dri(int interval);
    JpegBuilder& Sos(const std::vector<ScanComponent>& components);

    // Coded data of one block with the simple tables: the DC difference, then (run, value)
    // pairs, then an end-of-block code unless the last pair reaches coefficient 63.
    JpegBuilder& Block(int dcDifference, std::initializer_list<std::pair<int, int>> ac = {});
    // Raw bits into the coded data.
    JpegBuilder& Bits(std::uint32_t value, int count);
    // Pads the last byte with 1 bits.
    JpegBuilder& Flush();
    JpegBuilder& Rst(int n);

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    void Put(std::uint8_t b) { bytes_.push_back(b); }
    void PutValue(int value, int& size, std::uint32_t& bits);

    std::vector<std::uint8_t> bytes_;
    std::uint32_t accumulator_ = 0;
    int pending_ = 0;
};
