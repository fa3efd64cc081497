// Steps run inside a dialog's real modal loop, one per tick of a thread
// timer, for the tests of the Win32 backend and of the program's dialogs on
// it; and the texts they compare with.
#pragma once

#include "framework/afxwin.h"
#include "res/strings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace modal {

// Runs dialog.DoModal(); each step runs on a later tick, inside whatever
// modal loop is running then (a step may open a nested dialog, and the
// next steps then run inside that one). Steps that leave the dialog open
// at the end fail the test, and it is ended.
inline INT_PTR RunModal(CDialog& dialog, std::vector<std::function<void()>> steps) {
    static CDialog* s_dialog;
    static std::vector<std::function<void()>>* s_steps;
    static size_t s_next, s_idle;
    s_dialog = &dialog;
    s_steps = &steps;
    s_next = 0;
    s_idle = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
        if (!s_dialog->m_hWnd) return;
        if (s_next < s_steps->size()) {
            (*s_steps)[s_next++]();
        } else if (++s_idle == 20) {
            ADD_FAILURE() << "the steps left the dialog open";
            s_dialog->EndDialog(-2);
        }
    });
    const INT_PTR result = dialog.DoModal();
    KillTimer(nullptr, timer);
    EXPECT_EQ(s_next, steps.size()) << "the dialog ended before every step ran";
    return result;
}

inline std::string Text(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

inline std::string English(UINT id) {
    for (unsigned i = 0; i < g_stringTableSize; ++i)
        if (g_stringTable[i].id == id) return g_stringTable[i].english;
    return "";
}

}  // namespace modal
