/*
 * Keeps one process-wide hook that can make an operation count as failed; while none is set,
 * nothing is failed.
 */
#include "platform/common/internal.h"
#include "platform/files.h"

namespace plat {

namespace {
FaultHook g_faultHook = nullptr;
}

void SetFaultHook(FaultHook hook) {
    g_faultHook = hook;
}

namespace internal {
bool FaultInjected(const char* operation, const char* path) {
    FaultHook hook = g_faultHook;
    return hook != nullptr && hook(operation, path != nullptr ? path : "");
}
} // namespace internal

} // namespace plat
