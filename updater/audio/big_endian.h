// Big-endian words out of byte buffers, for the bit readers: one load and a byte swap where the
// compiler offers one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename Word> inline Word LoadBigEndian(const std::uint8_t* p) {
    static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    Word v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(Word) == 8)
        return __builtin_bswap64(v);
    else
        return __builtin_bswap32(v);
#else
    Word v = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i) v = static_cast<Word>((v << 8) | p[i]);
    return v;
#endif
}
