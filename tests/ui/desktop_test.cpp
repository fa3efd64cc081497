// The desktop entry and its icon.
#include "framework/qt/qt_backend.h"
#include "res/resource.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

TEST(DesktopEntry, IconIsTheProgramsIconAt48Pixels) {
    const QImage committed(QStringLiteral(CORVANE_SOURCE_DIR "/desktop/icons/hicolor/48x48/apps/corvane.png"));
    ASSERT_FALSE(committed.isNull()) << "desktop/icons/hicolor/48x48/apps/corvane.png: ninja desktop-icons writes it";
    bool found = false;
    const QImage resource =
        qtfw::IconResource(IDI_APP, 48, &found).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_TRUE(found);
    ASSERT_EQ(committed.size(), QSize(48, 48));
    // Both pictures are turned into ARGB32, so each pixel() is one QRgb value with its alpha, and
    // the two images compare value for value.
    const QImage png = committed.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const QRgb a = png.pixel(x, y), b = resource.pixel(x, y);
            // Clear pixels match whatever their colour.
            if (a != b && !(qAlpha(a) == 0 && qAlpha(b) == 0)) ++differing;
        }
    EXPECT_EQ(differing, 0) << "the 48 x 48 desktop icon is not IDI_APP: ninja desktop-icons";
}

TEST(DesktopEntry, StartsTheProgramUnderItsIcon) {
    std::ifstream in(CORVANE_SOURCE_DIR "/desktop/corvane.desktop");
    ASSERT_TRUE(in);
    std::string line, group;
    std::map<std::string, std::string> keys;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            group = line;
            continue;
        }
        // Only keys under the [Desktop Entry] header count. The key is the text before the first
        // '=' and the value is all after it, untrimmed: "Exec=a=b" gives key "Exec" and value
        // "a=b". A later line with the same key replaces the earlier one.
        if (group == "[Desktop Entry]") keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    // keys[] inserts an empty value for a key the file lacks, so a missing key fails as a mismatch
    // against "".
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Corvane");
    EXPECT_EQ(keys["Exec"], "corvane");
    EXPECT_EQ(keys["Icon"], "corvane");  // share/icons/hicolor/48x48/apps/corvane.png
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_FALSE(keys["Categories"].empty());
    // The shell exits 0 only if desktop-file-validate is on the path. Without it, the test only
    // prints a note and still passes.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system("desktop-file-validate " CORVANE_SOURCE_DIR "/desktop/corvane.desktop"), 0);
    } else {
        std::fprintf(stderr, "desktop-file-validate is missing (desktop-file-utils): the entry is not validated\n");
    }
}

}  // namespace
