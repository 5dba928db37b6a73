// The small vocabulary every layer shares: the truth type of the classic
// interfaces this program keeps, the numbers of the messages its threads
// post to windows, and the socket layer's error numbers. One header, so a
// layer that needs a message number does not pull in the socket layer.
#pragma once

#include <cstdint>

using BOOL = int;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Message parameters and numbers.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
constexpr unsigned WM_USER = 0x0400;

// The download job has ended; wParam carries its JobOutcome.
constexpr unsigned WM_JOB_DONE = WM_USER + 201;
// The job has saved a file; posted with the file's path as its text
// (lParam points at it while the window handles the message).
constexpr unsigned WM_PICTURE_SAVED = WM_USER + 210;
// The refresh worker to the Group Select dialog. Both workers start at the
// same number: each talks to a window of its own.
constexpr unsigned WM_GROUPS_STATUS = WM_USER + 201;  // show the shared status text
constexpr unsigned WM_GROUPS_LIST = WM_USER + 202;    // an operation on All Groups
constexpr unsigned WM_GROUPS_DONE = WM_USER + 203;    // the refresh has ended

// Socket error numbers. They keep the values of the socket layer this
// design comes from, so that callers compare against the would-block and
// in-progress conditions by number.
constexpr int SOCKET_ERROR = -1;
constexpr int INVALID_SOCKET = -1;
constexpr int WSAEINTR = 10004;  // a wait was ended by its wake-up
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
