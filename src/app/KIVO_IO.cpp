// The program entry: one copy per session, the language, the style, the splash,
// the main window and its message loop, then the teardown in a fixed order.
#include "uAbout.h"
#include "uAppSettings.h"
#include "uDisplayCheck.h"
#include "uHeap.h"
#include "uLanguage.h"
#include "uLanguageDialog.h"
#include "uLogger.h"
#include "uMain.h"
#include "uProgramFolder.h"
#include "uQtMainQueue.h"
#include "uQuitRequest.h"
#include "uResourceLimits.h"
#include "uShowRequest.h"
#include "uSingleInstance.h"
#include "uSocketFilter.h"
#include "uSplash.h"
#include "uTheme.h"
#include "uVersion.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <fmt/printf.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo {

namespace {

// Qt ends the process with abort() and a text of its own when the platform it is
// to use cannot be opened (an X server named by DISPLAY that is gone, say). While
// the application object is made, its messages are held back; on that fatal one the
// program says what is wrong in one line and exits with 1, as without a display.
class TPlatformStartGuard {
public:
    TPlatformStartGuard() { FPrevious = qInstallMessageHandler(&Handle); }
    ~TPlatformStartGuard() {
        qInstallMessageHandler(FPrevious);
        for (const std::string& line : Held())
            std::fprintf(stderr, "%s\n", line.c_str());
        Held().clear();
    }
    TPlatformStartGuard(const TPlatformStartGuard&) = delete;
    TPlatformStartGuard& operator=(const TPlatformStartGuard&) = delete;

private:
    static std::vector<std::string>& Held() {
        static std::vector<std::string> held;
        return held;
    }
    static void Handle(QtMsgType AType, const QMessageLogContext& AContext, const QString& AText) {
        if (AType == QtFatalMsg) {
            std::string display;
            for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"})
                if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
                    display = value;
                    break;
                }
            std::fprintf(stderr, "KIVO-IO: %s\n",
                         (display.empty() ? NoDisplayText() : DisplayFailedText(display)).c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::string line;
        if (AContext.category != nullptr && std::string(AContext.category) != "default")
            line = std::string(AContext.category) + ": ";
        Held().push_back(line + AText.toStdString());
    }
    QtMessageHandler FPrevious = nullptr;
};

// Watches for requests from outside to end (uQuitRequest.h) once the application
// exists. Before the main window is there, a request closes whatever dialog is up
// as a cancel; afterwards it closes the main window the way the Exit menu does.
class TSignalWatch {
public:
    TSignalWatch() {
        const std::intptr_t handle = QuitRequestHandle();
        if (handle == -1)
            return;
        FNotifier =
            std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle), QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
    }

    bool QuitRequested() const { return FQuitRequested; }
    std::function<void()> OnQuit;

private:
    void Drain() {
        DrainQuitRequests();
        FQuitRequested = true;
        if (OnQuit) {
            OnQuit();
            return;
        }
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
    }

    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FQuitRequested = false;
};

// KIVO_IO_TRACE=1 names every top-level window on standard error as it is
// shown, which makes the start-up order visible without a screen.
class TWindowTrace : public QObject {
protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Show && AWatched->isWidgetType() &&
            static_cast<QWidget*>(AWatched)->isWindow()) {
            std::fprintf(stderr, "KIVO-IO: window shown: %s\n",
                         AWatched->metaObject()->className());
            std::fflush(stderr);
        }
        return false;
    }
};

std::string SecondInstanceText() {
    return LangText("KIVO-IO is al actief. Het programma kan slechts 1 keer gestart worden.",
                    "KIVO-IO est d\xC3\xA9j\xC3\xA0 actif. Le programme ne peut \xC3\xAAtre "
                    "d\xC3\xA9marr\xC3\xA9 qu'une seule fois.",
                    "KIVO-IO is already running. The program can only be started once.",
                    "KIVO-IO wird bereits ausgef\xC3\xBChrt. Das Programm kann nur einmal "
                    "gestartet werden.");
}

void ReportSaveFailure(const std::string& AError) {
    std::fprintf(stderr, "KIVO-IO: %s\n", AError.c_str());
    LogError(AError);
}

// The process-wide objects, before anything else runs.
void CreateProcessObjects() {
    const std::string folder = ProgramFolder();
    SetLogBaseFolder(folder);
    AppSettings = std::make_unique<TAppSettings>(PathJoin(folder, AppSettingsFileName));
    // A file that is there but cannot be read is no first start: the program runs
    // on the defaults (hub on its default port) and says why, here, in the log
    // file, in the event log and on the status page; the file is never saved over.
    if (!AppSettings->Load()) {
        const std::string why = AppSettings->LoadFailureText();
        std::fprintf(stderr, "KIVO-IO: %s\n", why.c_str());
        std::fflush(stderr);
        LogError(why);
    }
    SocketFilter = std::make_unique<TSocketFilter>(PathJoin(folder, SocketFilterFileName));

    // The stored language, so that the message about a second copy is in it already.
    uint8_t lang = CurrentLanguage;
    if (TryLangFromCode(AppSettings->LanguageCode, lang))
        CurrentLanguage = lang;
}

void TraceWindowsWhenAsked(QApplication& AApp, TWindowTrace& ATrace) {
    const char* traceSetting = std::getenv("KIVO_IO_TRACE");
    if (traceSetting != nullptr && *traceSetting != '\0' && *traceSetting != '0')
        AApp.installEventFilter(&ATrace);
}

// Another copy holds the lock: it comes to the front, and the message says why
// nothing else opens.
void ReportRunningCopy(const TSingleInstance& AInstance) {
    std::string showError;
    if (!SendShowRequest(ShowRequestPathFor(AInstance.LockPath()), 1000, showError))
        std::fprintf(stderr, "KIVO-IO: the running copy did not come forward: %s\n",
                     showError.c_str());
    const std::string text = SecondInstanceText();
    std::fprintf(stderr, "KIVO-IO: %s\n", text.c_str());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Information, QStringLiteral("KIVO-IO"),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

// The language of the settings, asked for when they have none and saved at once.
// False when the question was closed or the program was asked to end meanwhile.
bool LanguageChosen(const TSignalWatch& ASignalWatch) {
    uint8_t lang = CurrentLanguage;
    if (TryLangFromCode(AppSettings->LanguageCode, lang))
        return true;
    // Unread settings are not empty ones: asking would stop an unattended start at
    // a question, and the answer could not be saved anyway.
    if (AppSettings->LoadFailed())
        return true;
    if (!ChooseLanguage(AppSettings->LanguageCode) || ASignalWatch.QuitRequested())
        return false; // no window, nothing written; the next start asks again
    std::string error;
    if (!AppSettings->Save(error))
        ReportSaveFailure(error);
    return true;
}

// A second start asks for the window: it comes back from the tray, to the front.
void ListenForShowRequests(TShowRequestListener& AListener, TQtMainQueue& AQueue,
                           TfrmMain* AWindow) {
    QPointer<TfrmMain> window = AWindow;
    std::string error;
    if (!AListener.Start(
            [&AQueue, window] {
                AQueue.Post([window] {
                    if (window)
                        window->RestoreFromTray();
                });
            },
            error))
        std::fprintf(stderr, "KIVO-IO: a second start cannot bring this window forward: %s\n",
                     error.c_str());
}

// Often enough that a day's churn never piles up, seldom enough that the short hold of
// the allocator's lock never meets a fader start in practice.
constexpr int HeapTrimIntervalMs = 10 * 60 * 1000;

int RunProgram(int argc, char** argv) {
    // Before the first thread starts (the log writer does, below).
    LimitHeapArenas();
    CreateProcessObjects();

    // Qt aborts with a message of its own when there is no screen at all.
    if (!DisplayAvailable()) {
        std::fprintf(stderr, "KIVO-IO: %s\n", NoDisplayText().c_str());
        return 1;
    }

    // File descriptors for many peers on the hub; it keeps its own reserve below this limit.
    RaiseDescriptorLimit();
    InstallQuitRequests();
    // The information box needs the application object, so it comes before the check.
    auto startGuard = std::make_unique<TPlatformStartGuard>();
    QApplication app(argc, argv);
    startGuard.reset();
    QApplication::setApplicationName(QStringLiteral("KIVO-IO"));
    InitMainIcon();
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(MainIconResource)));
    // Dialogs before the main window must not end the application when they close.
    QApplication::setQuitOnLastWindowClosed(false);
    TWindowTrace trace;
    TraceWindowsWhenAsked(app, trace);
    TSignalWatch signalWatch;

    TSingleInstance instance;
    const TSingleInstanceResult lock = instance.Acquire();
    if (lock == TSingleInstanceResult::AlreadyRunning) {
        ReportRunningCopy(instance);
        return 0;
    }
    if (lock == TSingleInstanceResult::Unguarded)
        std::fprintf(stderr, "KIVO-IO: running without the single-instance guard: %s\n",
                     instance.LastError().c_str());

    if (!LanguageChosen(signalWatch))
        return 0;

    TThemeManager::LoadStyles();
    AppSettings->StyleName = TThemeManager::Apply(AppSettings->StyleName);

    if (!signalWatch.QuitRequested())
        TfrmSplash::Execute(nullptr);
    if (signalWatch.QuitRequested())
        return 0;

    // The queue outlives the window, so calls still waiting are dropped, not run.
    TQtMainQueue queue;
    auto frmMain = std::make_unique<TfrmMain>(queue, nullptr, &queue.Urgent());
    QApplication::setQuitOnLastWindowClosed(true);
    signalWatch.OnQuit = [&frmMain] {
        frmMain->close();
        QApplication::quit();
    };
    // A logout or shutdown (WM_QUERYENDSESSION on Windows, the session manager on
    // Linux) may end the process before the event loop returns: save now.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&frmMain](QSessionManager&) {
        if (frmMain)
            frmMain->SaveSettings();
    });
    if (!frmMain->isVisible())
        frmMain->show();
    TShowRequestListener showRequests(ShowRequestPathFor(instance.LockPath()));
    if (lock == TSingleInstanceResult::Acquired)
        ListenForShowRequests(showRequests, queue, frmMain.get());
    // What the threads freed goes back to the system now and then, so months of
    // connections coming and going leave the resident size where it was.
    QTimer heapTrim;
    QObject::connect(&heapTrim, &QTimer::timeout, [] { TrimHeap(); });
    heapTrim.start(HeapTrimIntervalMs);
    if (!signalWatch.QuitRequested())
        app.exec();
    signalWatch.OnQuit = nullptr;
    showRequests.Stop();

    // A new copy may start while this one still saves its settings.
    instance.Release();
    frmMain.reset();
    return 0;
}

} // namespace

} // namespace kivo

int main(int argc, char** argv) {
    // Answered before anything starts: no display, lock or settings file is needed.
    if (kivo::VersionRequested(argc, argv)) {
        std::printf("%s\n", kivo::VersionLine().c_str());
        return 0;
    }
    int code = 1;
    try {
        code = kivo::RunProgram(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "KIVO-IO: %s\n", error.what());
        kivo::LogError("Unhandled error", error.what());
    } catch (...) {
        std::fprintf(stderr, "KIVO-IO: unknown error\n");
        kivo::LogError("Unhandled error");
    }
    kivo::StopLogWriter(); // what is queued reaches the file before the process ends
    // Lines the file never took, and that no line in it reports, are said here.
    if (const uint64_t unwritten = kivo::LogLinesUnwritten(); unwritten > 0)
        std::fprintf(stderr, "KIVO-IO: %s\n",
                     fmt::sprintf(kivo::LangText("%d logregels konden niet geschreven worden",
                                                 "%d lignes de journal n'ont pas pu être écrites",
                                                 "%d log lines could not be written",
                                                 "%d Protokollzeilen konnten nicht geschrieben "
                                                 "werden"),
                                  static_cast<unsigned long long>(unwritten))
                         .c_str());
    kivo::SocketFilter.reset();
    kivo::AppSettings.reset();
    return code;
}
