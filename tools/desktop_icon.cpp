// Writes the program's icons for the desktop's icon theme into a hicolor
// folder (desktop/icons/hicolor), <size>x<size>/apps/corvane.png for every
// size menus and launchers ask for, or with --check compares that folder
// with what it would write now. 48 x 48 is IDI_APP itself, read through the
// same decoder the window icon comes from; the other sizes are IDI_APP's
// drawing painted at their size, in full colour.
//
//   corvane-desktop-icon <hicolor folder>
//   corvane-desktop-icon --check <hicolor folder>
#include "artwork/pictures.h"
#include "framework/qt/qt_backend.h"
#include "res/resource.h"
#include "res/resources.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QImage iconAt(int size) {
    if (size == 48) {
        bool found = false;
        const QPixmap icon = qtfw::IconResource(IDI_APP, 48, &found);
        if (!found || icon.size() != QSize(48, 48)) return {};
        return icon.toImage().convertToFormat(QImage::Format_ARGB32);
    }
    const std::vector<BYTE> rgba = art::BuildAppIconRgba(size);
    return QImage(rgba.data(), size, size, size * 4, QImage::Format_RGBA8888).convertToFormat(QImage::Format_ARGB32);
}

// Clear pixels match whatever their colour.
bool same(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (p != q && !(qAlpha(p) == 0 && qAlpha(q) == 0)) return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: %s HICOLOR_FOLDER | --check HICOLOR_FOLDER\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    InstallResources();
    const QString folder = QString::fromLocal8Bit(argv[argc - 1]);
    int failures = 0;
    for (int size : kSizes) {
        const QString dir = folder + QStringLiteral("/%1x%1/apps").arg(size);
        const QString path = dir + QStringLiteral("/corvane.png");
        const QImage made = iconAt(size);
        if (made.isNull()) {
            std::fprintf(stderr, "no %d x %d image of IDI_APP\n", size, size);
            ++failures;
        } else if (check) {
            const QImage kept(path);
            if (kept.isNull()) {
                std::fprintf(stderr, "%s: missing\n", qPrintable(path));
                ++failures;
            } else if (!same(kept.convertToFormat(QImage::Format_ARGB32), made)) {
                std::fprintf(stderr, "%s: differs from the drawing\n", qPrintable(path));
                ++failures;
            }
        } else if (!QDir().mkpath(dir) || !made.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
