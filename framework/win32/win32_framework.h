// What the Windows backend's files share: the real windows stand behind the
// framework's objects, so little is kept beside them.
#pragma once

#include "framework/afxwin.h"

namespace w32fw {

// A handler that calls the base class's default (CWnd::OnSysCommand,
// CWnd::OnPaint) asks for the system's own processing of the message being
// handled: the dialog procedure then leaves it to the dialog manager.
void RequestDefault();
bool TakeDefaultRequest();

// Forgets the objects GetDlgItem handed out for the children of a window
// that is going away.
void ForgetTemporaries(HWND parent);

}  // namespace w32fw
