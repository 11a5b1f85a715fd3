// <windows.h> for the win32 backend, with the ANSI macros removed whose names the platform
// interface reuses (plat::DeleteFile, plat::MessageBox, ...). Every call below names the "A"
// function itself.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h must come before windows.h, and mmsystem.h needs windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#undef CopyFile
#undef CreateWindow
#undef DeleteFile
#undef DispatchMessage
#undef FindWindow
#undef MessageBox
#undef MoveFile
#undef PeekMessage
#undef PostMessage
#undef SendMessage
#undef SetDlgItemText
#undef SetWindowText
