// Helpers shared by the backends; not part of the platform interface.
#pragma once

namespace plat::internal {

// True when the test's fault hook makes this call fail.
bool FaultInjected(const char* operation, const char* path);

} // namespace plat::internal
