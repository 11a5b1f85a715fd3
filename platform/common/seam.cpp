// The seam (seam.h): the fault hook that every backend asks, and the socket calls of net.h,
// which go to the stand-ins when a test has set them and to the backend otherwise.
#include "platform/seam.h"

#include "platform/common/internal.h"

namespace plat {

namespace {
FaultHook g_faultHook = nullptr;
const SocketCalls* g_socketCalls = nullptr;
} // namespace

void SetFaultHook(FaultHook hook) {
    g_faultHook = hook;
}

void SetSocketCalls(const SocketCalls* calls) {
    g_socketCalls = calls;
}

namespace internal {
bool FaultInjected(Op operation, const char* path) {
    FaultHook hook = g_faultHook;
    return hook != nullptr && hook(operation, path != nullptr ? path : "");
}
} // namespace internal

Socket TcpConnect(std::uint32_t address, std::uint16_t port) {
    if (internal::FaultInjected(Op::TcpConnect, nullptr)) return kNoSocket;
    if (g_socketCalls) return g_socketCalls->Connect(address, port);
    return internal::SystemTcpConnect(address, port);
}

bool AsyncSelect(Socket socket, Window window, std::uint32_t message, unsigned events) {
    if (internal::FaultInjected(Op::AsyncSelect, nullptr)) return false;
    if (g_socketCalls) return g_socketCalls->AsyncSelect(socket, window, message, events);
    return internal::SystemAsyncSelect(socket, window, message, events);
}

int TcpSend(Socket socket, const void* data, int length) {
    if (internal::FaultInjected(Op::TcpSend, nullptr)) return -1;
    if (g_socketCalls) return g_socketCalls->Send(socket, data, length);
    return internal::SystemTcpSend(socket, data, length);
}

int TcpRecv(Socket socket, void* buffer, int capacity) {
    if (internal::FaultInjected(Op::TcpRecv, nullptr)) return -1;
    if (g_socketCalls) return g_socketCalls->Recv(socket, buffer, capacity);
    return internal::SystemTcpRecv(socket, buffer, capacity);
}

void TcpClose(Socket socket) {
    if (g_socketCalls) return g_socketCalls->Close(socket);
    internal::SystemTcpClose(socket);
}

} // namespace plat
