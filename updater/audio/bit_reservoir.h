// The Layer III main-data reservoir: a 4096-byte ring that collects the main data of successive
// frames and hands it out bit by bit. Positions are absolute counts, so a frame's main data is
// found by subtraction; every read lands inside the ring whatever the stream says.
#pragma once

#include "updater/audio/big_endian.h"

#include <cstdint>

class BitReservoir {
  public:
    static constexpr int kSize = 4096;

    void Put(std::uint8_t byte) {
        const int at = static_cast<int>(putCount_ & (kSize - 1));
        ring_[at] = byte;
        // The first bytes are mirrored behind the ring so that a peek never wraps.
        if (at < kMirror) ring_[kSize + at] = byte;
        ++putCount_;
    }

    // Next n bits (0 to 24), most significant first.
    std::uint32_t Peek(int n) const {
        if (n == 0) return 0;
        const std::uint8_t* p = ring_ + ((bitPos_ >> 3) & (kSize - 1));
        const std::uint32_t word = LoadBigEndian<std::uint32_t>(p);
        return (word << (bitPos_ & 7)) >> (32 - n);
    }
    void Skip(int n) { bitPos_ += n; }
    std::uint32_t Get(int n) {
        const std::uint32_t v = Peek(n);
        bitPos_ += n;
        return v;
    }

    // Bits taken out since the reservoir was created; SetBitPosition moves back (to give back
    // bits read past a part's end) or forward (over stuffing and ancillary bits).
    std::int64_t TotalBitsRead() const { return bitPos_; }
    void SetBitPosition(std::int64_t bits) { bitPos_ = bits; }
    // Bytes put since the reservoir was created.
    std::int64_t PutCount() const { return putCount_; }

  private:
    static constexpr int kMirror = 8;
    std::int64_t putCount_ = 0;
    std::int64_t bitPos_ = 0;
    std::uint8_t ring_[kSize + kMirror] = {};
};
