// The program's entry on Windows: the common controls, then the program's
// own InitInstance, which runs the dialog.
#include "framework/afxwin.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_ANIMATE_CLASS | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    if (CWinApp* program = AfxGetApp()) program->InitInstance();  // FALSE means: end now
    return 0;
}
