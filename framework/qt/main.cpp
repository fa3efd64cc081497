// The program's entry on Linux: Qt's application object, the window
// backend, then the program's own InitInstance.
#include "framework/qt/qt_backend.h"
#include "framework/qt/run.h"

#include <QApplication>
#include <QFileInfo>

int qtfw::RunApplication(int, char** argv) {
    // Qt is given the program's name and nothing else: its own options
    // (-platform, -reverse, -style, ...) would change the program, and the
    // program takes none.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    // The desktop entry is named after the executable; a session that knows
    // it shows the entry's name and icon for the window.
    QGuiApplication::setDesktopFileName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    InstallQtBackend();
    InstallQtTranslations();  // without them, Qt's words stay English
    CWinApp* program = AfxGetApp();
    if (program) program->InitInstance();  // runs the dialog; FALSE means: end now
    return 0;
}
