// The decoder's vector paths use AVX2 and FMA and are chosen at run time, so that one program
// runs on every x86-64 processor. Each has a scalar twin that gives the very same bytes.
#pragma once

#include "platform/system.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VARNHOLT_VECTOR_PATH 1
#define VARNHOLT_VECTOR_TARGET __attribute__((target("avx2,fma")))
#else
#define VARNHOLT_VECTOR_PATH 0
#endif

// True when this processor can run the vector paths.
inline bool VectorPathUsable() {
#if VARNHOLT_VECTOR_PATH
    return plat::ProcessorHas(plat::CpuFeature::Avx2) && plat::ProcessorHas(plat::CpuFeature::Fma);
#else
    return false;
#endif
}
