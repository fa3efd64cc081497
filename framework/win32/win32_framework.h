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

// The program's object for a window, from now on what FromHandle gives.
void Bind(HWND hWnd, CWnd* object);

// Lets go of a window that is going away and of its children: the objects
// bound to them no longer name them, and the ones GetDlgItem handed out
// are gone. Called while the children still exist.
void Unbind(HWND parent);

}  // namespace w32fw
