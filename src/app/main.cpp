// The window program: start-up, the main window, the message loop.
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/translations.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/limits.h"
#include "platform/timezone.h"
#include "platform/version.h"
#include "query/engine.h"
#include "query/worker.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: morvane [--workspace DIR] [--select SITE[|KEYWORD]] [--screenshot FILE] [Qt options]\n"
    "       morvane --help | --version\n";

const char* const kHelp =
    "Morvane: search engine ranks of web sites, collected and shown in a window.\n"
    "\n"
    "Options:\n"
    "  --workspace DIR      the workspace directory (see below)\n"
    "  --select SITE[|KEYWORD]\n"
    "                       show this site (or this keyword of it) when the window opens\n"
    "  --screenshot FILE    save a picture of the window once it is up\n"
    "  -h, --help           print this help and exit\n"
    "  --version            print the program's version and exit\n"
    "Options of one dash (-platform, -style and the like) go to Qt.\n"
    "\n"
    "The workspace is --workspace DIR, else MORVANE_WORKSPACE, else the program's\n"
    "directory when it holds se.xml and can be written, else the per-user data\n"
    "directory ($XDG_DATA_HOME/morvane); \"morvane-cli workspace\" says which.\n"
    "\n"
    "Exit status:\n"
    "  0  the window was closed\n"
    "  2  usage error, or the workspace directory was not found\n";

std::string VersionLine() { return "morvane " + morvane::VersionText(morvane::GetFileVersion()); }

// Our options of two dashes, before Qt sees the command line: help and version end the
// program here; one of two dashes that is not ours is a usage error (Qt's own take one).
// Returns -1 to go on, else the exit status.
int CheckOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage << '\n' << kHelp;
            return 0;
        }
        if (a == "--version") {
            std::cout << VersionLine() << '\n';
            return 0;
        }
        if (a == "--workspace" || a == "--screenshot" || a == "--select") {
            ++i; // its value, whatever it looks like
            continue;
        }
        if (a.rfind("--workspace=", 0) == 0 || a == "--" || a.rfind("--", 0) != 0)
            continue;
        std::cerr << "morvane: unknown option: " << a << '\n' << kUsage << "run \"morvane --help\" for more\n";
        return 2;
    }
    return -1;
}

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

static int RunWindow(int argc, char** argv) {
    if (int rc = CheckOptions(argc, argv); rc >= 0)
        return rc;
    morvane::PinLocalTimeZone();
    // Every transfer of a run holds a descriptor: a large run needs more than the usual
    // soft limit.
    morvane::RaiseOpenFileLimit();
    // "--screenshot FILE": the window saves a picture of itself once it is up (runs
    // without a display, under a virtual one, leave it for the user).
    // "--select SITE[|KEYWORD]": the node shown first.
    QString screenshot, select;
    for (const char* name : {"--screenshot", "--select"}) {
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) != name)
                continue;
            if (i + 1 >= argc) {
                std::cerr << "morvane: " << name << " needs a value\n" << kUsage;
                return 2;
            }
            (std::string(name) == "--select" ? select : screenshot) = QString::fromLocal8Bit(argv[i + 1]);
            for (int j = i; j + 2 <= argc; ++j)
                argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    }
    std::string error;
    // The same choice as morvane-cli's: option, environment, program directory, per-user.
    if (!morvane::InitAppDir(argc, argv, error)) {
        std::cerr << "morvane: " << error << '\n';
        return 2;
    }
    morvane::RemoveStaleTemporaries(morvane::AppDir());
    // The embedded browser's sandbox cannot run as root.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    MorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvane"));
    // The desktop entry this window belongs to (Wayland matches windows to entries by it).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.morvane.Morvane"));
    morvane::gui::InstallQtTranslation();
    int rc = 0;
    {
        morvane::gui::TfmMain fmMain;
        fmMain.FormCreate();
        fmMain.show();
        if (!select.isEmpty()) {
            const qsizetype bar = select.indexOf('|');
            if (!fmMain.SelectNode(morvane::gui::G(select.left(bar)), bar < 0 ? std::string() : morvane::gui::G(select.mid(bar + 1))))
                std::cerr << "morvane: --select: no such site or keyword: " << select.toStdString() << '\n';
        }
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

// What the window's handlers did not catch (memory running out while it starts) ends the
// program with a message, not an abort.
int main(int argc, char** argv) {
    try {
        return RunWindow(argc, argv);
    } catch (const std::exception& e) {
        std::cout.flush();
        const bool core = dynamic_cast<const morvane::EMorvane*>(&e) != nullptr;
        std::cerr << "morvane: "
                  << (dynamic_cast<const std::bad_alloc*>(&e) ? std::string("内存不足")
                      : core                                  ? morvane::GbkToUtf8(e.what())
                                                              : std::string(e.what()))
                  << '\n';
    }
    morvane::TransferEngine::ShutdownInstance();
    return 2;
}
