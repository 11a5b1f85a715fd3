// Helpers shared by the backends; not part of the platform interface.
#pragma once

#include "platform/seam.h"
#include "platform/system.h"

namespace plat::internal {

// True when the test's fault hook makes this call fail.
bool FaultInjected(Op operation, const char* path);

// ProcessorHas by asking the processor itself (the compiler's probe; none off x86).
bool ProbedProcessorHas(CpuFeature feature);

// The backend's socket calls, behind net.h's (seam.cpp), with the same meanings.
Socket SystemTcpConnect(std::uint32_t address, std::uint16_t port);
bool SystemAsyncSelect(Socket socket, Window window, std::uint32_t message, unsigned events);
int SystemTcpSend(Socket socket, const void* data, int length);
int SystemTcpRecv(Socket socket, void* buffer, int capacity);
void SystemTcpClose(Socket socket);

} // namespace plat::internal
