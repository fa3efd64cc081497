// A few words to the person at the desktop when the program's window is not
// what they look at: the end of a long job.
//
// There is no Win32 call for this: Windows shows a program's words outside
// its windows only through an icon of its own in the notification area,
// which Corvane does not have. There the window's taskbar button flashing
// (CWnd::FlashWindowEx) tells it, and this shows nothing. On Linux it is the
// desktop's notification service, org.freedesktop.Notifications on the
// session bus.
#pragma once

#include "platform/winapi.h"

// Shown by the desktop, or nothing: without a session bus or a service on
// it this returns FALSE at once, and it never waits long for one to start.
BOOL ShowDesktopNoticeA(LPCSTR lpszTitle, LPCSTR lpszText);
