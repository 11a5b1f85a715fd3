// The one seam under the platform layer through which tests reach the system, in the manner of
// SQLite's VFS: every file and socket call can be made to fail, as a full disk or a refused
// connection would, and the socket calls can be handed to stand-ins that play a server's part
// without a network.
#pragma once

#include "platform/net.h"

#include <cstdint>

namespace plat {

// The calls the fault hook can make fail: those of files.h and net.h, and system.h's working
// sets, by their names.
enum class Op {
    FileOpen,
    FileRead,
    FileWrite,
    FileSeek,
    FileTell,
    FileLength,
    OpenStream,
    PathExists,
    IsFolder,
    CreateFolder,
    DeleteFile,
    CopyFile,
    MoveFile,
    FileSize,
    GetLastWriteTime,
    GetAttributes,
    SetAttributes,
    FindFirst,
    FindNext,
    TcpConnect,
    AsyncSelect,
    TcpSend,
    TcpRecv,
    AllocateWorkingSet,
};

// When set, each of those calls first asks the hook, which makes it fail by returning true (a
// failed call has no effect). The path is the call's path as given (for calls on an open file or
// find: the path it was opened with; for CopyFile and MoveFile: the source; for the socket calls
// and working sets: ""). SetFaultHook(nullptr) removes it.
using FaultHook = bool (*)(Op operation, const char* path);
void SetFaultHook(FaultHook hook);

// Stand-ins for the socket calls of net.h, with their meanings; they take the calls' place after
// the fault hook has been asked. SetSocketCalls(nullptr) restores the system's. The calls must
// outlive every socket opened with them.
struct SocketCalls {
    Socket (*Connect)(std::uint32_t address, std::uint16_t port);
    bool (*AsyncSelect)(Socket socket, Window window, std::uint32_t message, unsigned events);
    int (*Send)(Socket socket, const void* data, int length);
    int (*Recv)(Socket socket, void* buffer, int capacity);
    void (*Close)(Socket socket);
};
void SetSocketCalls(const SocketCalls* calls);

} // namespace plat
