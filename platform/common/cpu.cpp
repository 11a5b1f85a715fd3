// The processor's extensions as the compiler's own probe finds them, for the backends whose
// system does not say. A file of its own: a program that never calls it links without the probe,
// which otherwise runs at every start.
#include "platform/common/internal.h"

namespace plat::internal {

bool ProbedProcessorHas(CpuFeature feature) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (feature) {
    case CpuFeature::Avx2:
        return __builtin_cpu_supports("avx2");
    case CpuFeature::Fma:
        return __builtin_cpu_supports("fma");
    }
#endif
    (void)feature;
    return false;
}

} // namespace plat::internal
