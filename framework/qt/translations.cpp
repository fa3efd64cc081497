// Qt's own words in the interface language: the buttons of the message
// boxes (and whatever else Qt writes itself) speak the language the string
// table is read in, as the system's own boxes do on Windows.
#include "framework/qt/qt_backend.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace {

// The interface languages whose words Qt does not have built in, and the
// name of Qt's translation for each.
struct QtLanguage {
    WORD primary;
    const char* name;
};
constexpr QtLanguage kQtLanguages[] = {{LANG_JAPANESE, "ja"}};

QPointer<QTranslator> g_installed;

}  // namespace

bool qtfw::InstallQtTranslations() {
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed);
        delete g_installed;
    }
    const WORD primary = PRIMARYLANGID(GetUserDefaultUILanguage());
    for (const QtLanguage& language : kQtLanguages) {
        if (language.primary != primary) continue;
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(QStringLiteral("qtbase_") + QLatin1String(language.name),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            delete translator;
            return false;
        }
        QCoreApplication::installTranslator(translator);
        g_installed = translator;
        return true;
    }
    return true;  // English: Qt's own words already
}
