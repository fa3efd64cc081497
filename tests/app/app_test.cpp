// The application object's message map: Help is the framework's to handle.
#include "app/CorvaneApp.h"

#include <gtest/gtest.h>

namespace {

// Reads the map the class declares, as the framework walks it.
struct AppMap : CCorvaneApp {
    static const AFX_MSGMAP* Own() { return GetThisMessageMap(); }
};

TEST(ApplicationMessageMap, HasOneEntryThatSendsHelpToTheFrameworksHandler) {
    const AFX_MSGMAP* map = AppMap::Own();
    ASSERT_NE(map, nullptr);
    const AFX_MSGMAP_ENTRY* e = map->lpEntries;
    ASSERT_NE(e[0].nSig, (UINT_PTR)AfxSig_end);
    EXPECT_EQ(e[0].nMessage, WM_COMMAND);
    EXPECT_EQ(e[0].nCode, 0u);
    EXPECT_EQ(e[0].nID, ID_HELP);
    EXPECT_EQ(e[0].nLastID, ID_HELP);
    EXPECT_EQ(e[0].nSig, (UINT_PTR)AfxSig_vv);
    EXPECT_TRUE(e[0].pfn.vv == static_cast<AFX_PMSG>(&CWinApp::OnHelp));
    EXPECT_EQ(e[1].nSig, (UINT_PTR)AfxSig_end) << "more than the one entry";
    // Then the base's map, which handles nothing of its own.
    ASSERT_NE(map->pfnGetBaseMap, nullptr);
    EXPECT_EQ(map->pfnGetBaseMap()->lpEntries[0].nSig, (UINT_PTR)AfxSig_end);
}

TEST(ApplicationMessageMap, RoutesTheHelpCommandAndNothingElse) {
    ASSERT_EQ(AfxGetApp(), &theApp);
    struct Case {
        UINT message;
        WPARAM wParam;
        BOOL handled;
    };
    const Case cases[] = {
        {WM_COMMAND, (WPARAM)MAKELPARAM(ID_HELP, 0), TRUE},
        {WM_COMMAND, (WPARAM)MAKELPARAM(ID_HELP + 1, 0), FALSE},
        {WM_COMMAND, (WPARAM)MAKELPARAM(ID_HELP, CBN_SELCHANGE), FALSE},  // a notification, not the command
        {WM_COMMAND, (WPARAM)MAKELPARAM(IDOK, 0), FALSE},
        {WM_HELP, 0, FALSE},
    };
    for (const Case& c : cases) {
        LRESULT result = -1;
        EXPECT_EQ(theApp.OnCmdMsgMap(c.message, c.wParam, 0, &result), c.handled)
            << "message " << c.message << ", wParam " << std::hex << c.wParam;
        if (c.handled) {
            EXPECT_EQ(result, 0);
        }
    }
}

}  // namespace
