// Inner loops built twice, for the baseline processor and for one with AVX2, and chosen once at
// run time. Both builds do the same operations in the same order (no fused multiply-add), so
// they give the same results; the wider vectors only make them faster.
#pragma once

#include "platform/system.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VARNHOLT_AVX2_CLONES 1
// The body that both builds inline.
#define VARNHOLT_CLONED_BODY __attribute__((always_inline)) inline
#define VARNHOLT_TARGET_AVX2 __attribute__((target("avx2")))
inline bool CpuHasAvx2() {
    static const bool has = plat::ProcessorHas(plat::CpuFeature::Avx2);
    return has;
}
#else
#define VARNHOLT_CLONED_BODY inline
#endif
