#include "gui/common/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace morvane::gui {

namespace {

// Named by file, not looked up through a locale, so an English desktop still gets Chinese.
constexpr const char* kQtBaseChinese = "qtbase_zh_CN";

QPointer<QTranslator>& Installed() {
    static QPointer<QTranslator> t;
    return t;
}

} // namespace

QString QtTranslationsDir() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool InstallQtTranslation(const QString& dir) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QTranslator* old = Installed().data()) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    // Owned by the application, so it goes before the application does.
    auto* translator = new QTranslator(app);
    if (!translator->load(QString::fromLatin1(kQtBaseChinese), dir)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    Installed() = translator;
    return true;
}

} // namespace morvane::gui
