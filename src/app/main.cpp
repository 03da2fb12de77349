// The window program: start-up, the main window, the message loop.
#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/translations.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/limits.h"
#include "platform/timezone.h"
#include "query/engine.h"
#include "query/worker.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

// Whatever escapes a handler of any window ends here and is shown; the program goes on.
class MorvaneApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            morvane::gui::AppEvents::AppEventsException(e);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    morvane::PinLocalTimeZone();
    // Every transfer of a run holds a descriptor: a large run needs more than the usual
    // soft limit.
    morvane::RaiseOpenFileLimit();
    // "--screenshot FILE": the window saves a picture of itself once it is up (runs
    // without a display, under a virtual one, leave it for the user).
    QString screenshot;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--screenshot") {
            screenshot = QString::fromLocal8Bit(argv[i + 1]);
            for (int j = i; j + 2 <= argc; ++j)
                argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    }
    std::string error;
    if (!morvane::InitAppDir(argc, argv, error)) {
        std::cerr << "morvane: " << error << '\n';
        return 1;
    }
    morvane::RemoveStaleTemporaries(morvane::AppDir());
    // The embedded browser's sandbox cannot run as root.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    MorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    morvane::gui::InstallQtTranslation();
    int rc = 0;
    {
        morvane::gui::TfmMain fmMain;
        fmMain.FormCreate();
        fmMain.show();
        if (!screenshot.isEmpty())
            QTimer::singleShot(2000, &fmMain, [&fmMain, screenshot] { fmMain.grab().save(screenshot); });
        rc = app.exec();
    }
    // Queries still going end now: each history line is whole or absent.
    if (morvane::RunningWorkers() != 0)
        morvane::TransferEngine::Instance().StopAll();
    morvane::TransferEngine::ShutdownInstance();
    if (morvane::RunningWorkers() != 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
