#include "ui/main.h"

#include <unistd.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>

#include "engine/clean.h"
#include "engine/install.h"
#include "engine/journal.h"
#include "engine/prefetch.h"
#include "engine/resources.h"
#include "engine/signature.h"
#include "engine/transfer_meter.h"
#include "i18n/main.h"
#include "platform/cancel.h"
#include "platform/error.h"
#include "platform/retry.h"
#include "platform/run_log.h"
#include "platform/sentry.h"
#include "platform/url.h"
#include "ui/diagnosis.h"
#include "ui/failure_lines.h"
#include "ui/notice.h"
#include "ui/outcome_text.h"
#include "ui/process_values.h"
#include "ui/screen.h"
#include "ui/size_text.h"
#include "ui/window.h"

namespace installer {

QApplication* a = nullptr;
InstallerWindow* w = nullptr;
bool sentryEnabled = false;

namespace {

WindowSources sources;  // as the window was created with

std::unique_ptr<platform::SerialQueue> events;
// The window's own: closing the window asks the work of its event thread to stop. Handlers hand
// its token down to every step that may take long; the crash-report client never sees it.
std::stop_source stopSource;
std::atomic<int> screenCounter{0};
// The prefetch: the downloads begun once the credits screen is shown; Install follows them. Made and used on
// the event thread; stopped with the window.
std::unique_ptr<Prefetch> prefetch;
// What the item downloads received, from the credits screen on; read by the progress screen.
std::shared_ptr<TransferMeter> meter;
std::atomic<Prefetch*> prefetchShared{nullptr};  // the same, for other threads to look at

// Guards posting to the main thread against the window being torn down.
std::mutex mainMutex;
bool mainAlive = false;

void quitApplication() {
    onMain([] { a->quit(); });
}

struct ProgressScreen {
    QPointer<QLabel> t;
    QPointer<QProgressBar> i;
    QPointer<QProgressBar> p;
    QPointer<QLabel> l;
};

}  // namespace

InstallerWindow::InstallerWindow() {
    setWindowTitle("Pemberoak ModPack Installer");
    new QVBoxLayout(this);
}

void InstallerWindow::setContent(QWidget* content) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();  // its widgets give up the focus now, not when they are deleted
        content_->deleteLater();
    }
    content_ = content;
    layout()->addWidget(content);
}

void InstallerWindow::closeEvent(QCloseEvent* event) {
    // Work still running is asked to stop once the loop has ended (destroyWindow).
    event->accept();
    a->quit();
}

void onMain(std::function<void()> change) {
    std::lock_guard lock(mainMutex);
    if (!mainAlive) return;
    QMetaObject::invokeMethod(a, std::move(change), Qt::QueuedConnection);
}

int currentScreen() { return screenCounter.load(); }

void leaveScreen() { screenCounter.fetch_add(1); }

bool handlerBusy() { return events && events->busy(); }

void handle(int screenId, bool claims, std::function<void()> handler) {
    events->post([screenId, claims, handler = std::move(handler)] {
        // A press queued for a screen that has since been replaced, or a second press while
        // the first one's work ran, finds the screen already left and does nothing.
        if (screenCounter.load() != screenId) return;
        if (claims) leaveScreen();
        try {
            handler();
        } catch (const platform::Cancelled&) {
            // The window is closing and asked for this: nothing to show, nothing to report.
            platform::runlog::write("stopped: the window was closed", true);
        } catch (...) {
            // A handler's own failure that it did not show ends on the error screen all the same.
            withErrorCapture([] { throw; });
        }
    });
}

void createWindow(bool se, WindowSources windowSources) {
    sentryEnabled = se;
    sources = std::move(windowSources);
    a = qobject_cast<QApplication*>(QCoreApplication::instance());
    w = new InstallerWindow;
    stopSource = std::stop_source();  // each window starts with work that may run
    screenCounter.store(0);
    events = std::make_unique<platform::SerialQueue>();
    std::lock_guard lock(mainMutex);
    mainAlive = true;
}

const WindowSources& windowSources() { return sources; }

void destroyWindow() {
    {
        std::lock_guard lock(mainMutex);
        mainAlive = false;
    }
    stopSource.request_stop();
    if (events) events->stop(std::chrono::seconds(5));
    events.reset();
    prefetchShared.store(nullptr);
    prefetch.reset();  // stopped with the window's stop above; waits for its transfers to end
    meter.reset();
    // Changes posted for this window and not run yet belong to screens that are gone; a window
    // made later must never show them.
    if (a) QCoreApplication::removePostedEvents(a, QEvent::MetaCall);
    delete w;
    w = nullptr;
}

// A line the player may need to copy (a folder's path): wrapped, and selectable.
QLabel* noticeLabel(const std::string& text) {
    QLabel* label = fittedLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The confirmation screen's line while Continue waits to try the server again; the counts are
// the progress heading's.
static std::string waitingLine(const platform::retry::Pause& pause) {
    auto seconds = (pause.wait.count() + 500) / 1000;
    return i18n::Fill(
        i18n::Localise(i18n::WaitingForServer),
        {std::to_string(pause.nextAttempt), std::to_string(pause.attempts), std::to_string(seconds)});
}

// Below the confirmation screen's button: the wait while the description's server is tried
// again ("" hides it). The line is made at the first wait, so that a screen that never waits
// holds nothing more than before.
static void showWaiting(const QPointer<QWidget>& screen, const std::string& line) {
    if (!screen) return;
    auto* waiting = screen->findChild<QLabel*>("waiting");
    if (!waiting) {
        if (line.empty()) return;
        waiting = plainLabel("");
        waiting->setObjectName("waiting");
        screen->layout()->addWidget(waiting);
    }
    waiting->setText(qs(line));
    waiting->setVisible(!line.empty());
}

void prompt(const std::vector<std::string>& notice) {
    for (const std::string& line : notice) platform::runlog::write("earlier run: " + line);
    showScreen([notice](int id) {
        auto* box = new QWidget;
        auto* vb = column(box);
        for (const std::string& line : notice) vb->addWidget(noticeLabel(line));
        vb->addWidget(fittedLabel(i18n::Localise(i18n::Intro) + " (mods, config, Flan)!"));
        auto* check = new QCheckBox(qs(i18n::Localise(i18n::Backup) + "?"));
        check->setChecked(backup);
        // Every change reaches backup, in input order, even once Continue has left this screen: the
        // player may change the tick while the description is fetched, and Install must clean with it.
        QObject::connect(check, &QCheckBox::toggled, [](bool on) {
            events->post([on] {
                backup = on;
                backupChanged();
            });
        });
        vb->addWidget(check);
        QPointer<QWidget> screen = box;
        QPushButton* continueButton = screenButton(i18n::Localise(i18n::Continue), id, true, [screen] {
            withErrorCapture([screen] {
                resourceDescription =
                    fetch(sources.descriptionUrl, sources.publicKey, descriptionSizeLimit,
                          stopSource.get_token(), {}, [screen](const platform::retry::Pause& pause) {
                              std::string line = pause.waiting ? waitingLine(pause) : "";
                              onMain([screen, line] { showWaiting(screen, line); });
                          });
                showCredits();
                // The player reads the credits; the downloads need not wait for Install.
                std::vector<std::string> names;
                for (const resource& res : resourceDescription.Resources) names.push_back(res.Name);
                meter = std::make_shared<TransferMeter>(names);
                DownloadOptions options;
                options.meter = meter.get();
                prefetch = std::make_unique<Prefetch>(processFolders(), resourceDescription,
                                                      stopSource.get_token(), options, showDownloadFailure);
                prefetchShared.store(prefetch.get());
            });
        });
        // Continue is the default: Enter presses it, and the focus starts there.
        continueButton->setDefault(true);
        // Above Continue, which stays the screen's last button. Tab follows the reading order,
        // so Tab from Continue goes on to the box, never to Restore.
        QPushButton* restore = restoreButton(id);
        if (restore) vb->addWidget(restore);
        vb->addWidget(continueButton);
        if (restore) {
            QWidget::setTabOrder(check, restore);
            QWidget::setTabOrder(restore, continueButton);
        }
        Screen shown{box, continueButton, continueButton};
        shown.escapeCloses = true;
        return shown;
    });
}

int wholePercent(int n, int m) {
    // In integers: n / m * 100 in floating point falls just short for some counts (29/50 -> 57).
    return static_cast<int>(100LL * n / m);
}

// Below the bar, at least once a second: what the downloads received, their speed and the time
// left, or the item that has sent nothing for a while. The line is made when it first has
// something to say, so that a screen without downloads holds nothing more.
static void showTransferLine(QWidget* box, QVBoxLayout* vb, const std::shared_ptr<TransferMeter>& shown) {
    if (!shown) return;
    auto* timer = new QTimer(box);
    QPointer<QLabel> line;
    QObject::connect(timer, &QTimer::timeout, box, [vb, line, kept = shown]() mutable {
        std::string text = meterLine(kept->reading());
        if (!line) {
            if (text.empty()) return;
            line = plainLabel("");
            line->setObjectName("transfer");
            line->setWordWrap(true);
            line->setFixedWidth(lineWidth());
            vb->addWidget(line);
        }
        line->setText(qs(text));
    });
    timer->start(500);
}

void install() {
    auto screen = std::make_shared<ProgressScreen>();
    std::string heading = i18n::Localise(i18n::Installing) + "...";
    std::shared_ptr<TransferMeter> shown = meter;  // read here, on the event thread that sets it
    showScreen(
        [screen, heading, shown](int) {
            auto* box = new QWidget;
            auto* vb = column(box);
            screen->t = plainLabel(heading);
            // As wide as the screens before and after it, and never wider than the screen.
            screen->t->setWordWrap(true);
            screen->t->setFixedWidth(lineWidth());
            // Nothing to press here: the heading holds the focus, so that a screen reader reads
            // each step as it changes and no focus stays on the credits screen that is gone.
            screen->t->setFocusPolicy(Qt::StrongFocus);
            screen->i = new QProgressBar;
            screen->i->setRange(0, 0);  // endlessly animated
            screen->i->setTextVisible(false);
            screen->p = new QProgressBar;
            screen->p->setRange(0, 1000);
            screen->p->setValue(0);
            screen->p->setFormat("0%");
            screen->l = plainLabel("");
            for (QProgressBar* bar : {screen->i.data(), screen->p.data()})
                bar->setAccessibleName(qs(heading));
            for (QWidget* widget : {static_cast<QWidget*>(screen->t), static_cast<QWidget*>(screen->i),
                                    static_cast<QWidget*>(screen->p), static_cast<QWidget*>(screen->l)}) {
                vb->addWidget(widget);
            }
            showTransferLine(box, vb, shown);
            return Screen{box, screen->t};
        },
        Fit::content);
    platform::runlog::write(std::string("install: backup ") + (backup ? "on" : "off"));
    withErrorCapture([screen] {
        // The process-wide values are read here, once; the engine works on what it is handed.
        InstallOutcome outcome = startInstall(
            processInputs(sources.jvmDir),
            [screen](const Progress& progress) {
                onMain([screen, title = qs(progressHeading(progress)), n = progress.n, m = progress.m] {
                    if (!screen->t) return;
                    screen->t->setText(title);
                    screen->i->setAccessibleName(title);
                    screen->p->setAccessibleName(title);
                    if (m != 0) {
                        screen->p->setValue(static_cast<int>(1000LL * n / m));
                        screen->p->setFormat(QString::number(wholePercent(n, m)) + "%");
                        screen->l->setText(QString("%1/%2").arg(n).arg(m));
                        screen->i->hide();
                        screen->p->show();
                        screen->l->show();
                    } else {
                        screen->p->hide();
                        screen->l->hide();
                        screen->i->show();
                    }
                });
            },
            stopSource.get_token(), prefetch.get(), meter.get());
        // The last progress call (done, 1 of 1) came just before: the completion screen follows.
        done(outcome);
    });
}

Prefetch* runningPrefetch() { return prefetchShared.load(); }

std::stop_token windowStopToken() { return stopSource.get_token(); }

// Another installer holds the lock: this one only says so, and changes nothing.
void alreadyRunning() {
    std::string text = i18n::Localise(i18n::AlreadyRunning);
    std::string exitText = i18n::Localise(i18n::Exit);
    showScreen([text, exitText](int id) {
        auto* box = new QWidget;
        auto* vb = column(box);
        vb->addWidget(plainLabel(text));
        QPushButton* exitButton = screenButton(exitText, id, true, quitApplication);
        vb->addWidget(exitButton);
        return Screen{box, exitButton, exitButton, exitButton};
    });
}

void done(const InstallOutcome& outcome) {
    platform::runlog::write("installed", true);
    std::vector<std::string> lines = doneLines(outcome);
    std::string backupDir = outcome.backupDir;
    // All the backups the installer made, this one's included: they stay until the player deletes them.
    std::string allBackups =
        outcome.allBackupsBytes > 0 || !backupDir.empty()
            ? i18n::Fill(i18n::Localise(i18n::AllBackups), {sizeText(outcome.allBackupsBytes)})
            : "";
    std::string backupParent = outcome.backupParent;
    std::string exitText = i18n::Localise(i18n::Exit);
    showScreen([lines, backupDir, allBackups, backupParent, exitText](int id) {
        auto* box = new QWidget;
        auto* vb = column(box);
        for (const std::string& line : lines) vb->addWidget(plainLabel(line));
        if (!backupDir.empty()) {
            // On one line: a path breaks badly, and the window widens for it.
            QLabel* path = plainLabel(backupDir);
            path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            path->setObjectName("backupFolder");
            vb->addWidget(path);
        }
        if (!allBackups.empty() && !backupParent.empty()) {
            vb->addWidget(plainLabel(allBackups));
            QLabel* parent = plainLabel(backupParent);
            parent->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            parent->setObjectName("backupParent");
            vb->addWidget(parent);
        }
        QPushButton* exitButton = screenButton(exitText, id, true, quitApplication);
        vb->addWidget(exitButton);
        return Screen{box, exitButton, exitButton, exitButton};
    });
}

void withErrorCapture(const std::function<void()>& work) {
    try {
        work();
    } catch (const platform::Cancelled&) {
        throw;  // not a failure: the handler that ran this drops it
    } catch (const std::exception&) {
        errorWindow(std::current_exception());
    } catch (...) {
        // Anything thrown that is not an exception carries no message we could show.
        errorWindow(std::make_exception_ptr(platform::Error("Unknown Error")));
    }
}

// A crash report's tags, and the last lines of the run's log as its attachment.
static platform::sentry::Extras reportExtras(const std::vector<std::pair<std::string, std::string>>& tags) {
    platform::sentry::Extras extras{tags, "", ""};
    std::vector<std::string> last = platform::runlog::tail(200);
    if (last.empty()) return extras;
    extras.attachmentName = "installer.log";
    for (const std::string& line : last) extras.attachment += line + "\n";
    return extras;
}

// The outcome in the run's log: the failure, what the screen says of it, and the undo.
static void logFailure(std::exception_ptr failure, const std::string& message,
                       const std::vector<std::string>& lines) {
    platform::runlog::write("failed: " + message, true);
    for (const std::string& line : lines) platform::runlog::write("  " + line, true);
    try {
        std::rethrow_exception(failure);
    } catch (const UndoneFailure& e) {
        std::string undo = "undone: the game folder was left as it was";
        if (!e.outcome().restored) {
            undo = "not undone; what was taken out of the game folder is kept in";
            for (const std::string& folder : e.outcome().keptIn) undo += " " + folder;
        }
        platform::runlog::write(undo, true);
        for (const std::string& what : e.outcome().remaining)
            platform::runlog::write("  not put back: " + what, true);
    } catch (const BeforeChangesFailure& e) {
        platform::runlog::write(
            std::string("nothing changed") + (e.forgeDue() ? ": Forge's installer was not run" : ""), true);
    } catch (const ForgeFailure&) {
        platform::runlog::write("Forge's installer failed; the game folder was not cleaned", true);
    } catch (...) {
    }
}

void errorWindow(std::exception_ptr err) {
    FailureLines failure = failureLines(err);
    const std::string& message = failure.message;
    logFailure(err, message, failure.lines);
    err = failure.cause;  // a crash report names the failure itself
    std::vector<std::pair<std::string, std::string>> tags;
    try {
        std::rethrow_exception(err);
    } catch (const std::exception& e) {
        tags = reportTags(e);
    } catch (...) {
    }
    std::vector<std::string> below = failure.lines;  // what it means, what to do; the game folder
    if (!failure.state.empty()) below.push_back(failure.state);
    std::string logPath = platform::runlog::path();
    std::string label = i18n::Localise(i18n::Error) + ": " + message;
    std::string logText = i18n::Localise(i18n::LogIsIn);
    std::string tryAgainText = failure.tryAgain ? i18n::Localise(i18n::TryAgain) : "";
    std::string reportText = i18n::Localise(i18n::ReportAndExit);
    std::string exitText = i18n::Localise(i18n::Exit);
    bool withReport = sentryEnabled;
    showScreen([=](int id) {
        auto* box = new QWidget;
        auto* vb = column(box);
        // Every line wraps within the screen: a long message or path never widens the window past it.
        vb->addWidget(fittedLabel(label));
        for (const std::string& line : below) vb->addWidget(fittedLabel(line));
        if (!logPath.empty()) {
            vb->addWidget(fittedLabel(logText));
            QLabel* path = fittedLabel(logPath);
            path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            vb->addWidget(path);
        }
        if (!tryAgainText.empty()) vb->addWidget(screenButton(tryAgainText, id, true, tryAgain));
        if (withReport) {
            vb->addWidget(screenButton(reportText, id, true, [err, tags] {
                try {
                    std::rethrow_exception(err);
                } catch (const std::exception& e) {
                    platform::sentry::captureException(e, reportExtras(tags));
                }
                quitApplication();
            }));
        }
        QPushButton* exitButton = screenButton(exitText, id, true, quitApplication);
        vb->addWidget(exitButton);
        return Screen{box, exitButton, exitButton, exitButton};
    });
}

// Back to the confirmation screen in the same window, as if the installer had just started:
// the downloads begun for the credits end, the description is read again on Continue; the
// back-up choice stays the player's.
void tryAgain() {
    platform::runlog::write("trying again: back to the confirmation screen", true);
    prefetchShared.store(nullptr);
    prefetch.reset();
    meter.reset();
    resourceDescription = {};
    prompt();
}

namespace {

const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Qt aborts when it cannot reach a display; say so in one line and stop instead. Qt tries the
// Wayland display first when WAYLAND_DISPLAY is set, then the X display.
void startupMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type != QtFatalMsg) return;  // the platform plugin's warnings lead up to the fatal one
    const char* display = environmentValue("WAYLAND_DISPLAY");
    if (!display) display = environmentValue("DISPLAY");
    if (display) {
        std::fprintf(stderr, "pemberoak-modpack-installer: cannot open the graphical display %s\n", display);
    } else {
        std::fprintf(
            stderr,
            "pemberoak-modpack-installer: no graphical display (neither WAYLAND_DISPLAY nor DISPLAY is "
            "set)\n");
    }
    std::fflush(stderr);
    _exit(1);
}

}  // namespace

void Main(bool se, const StartState& start) {
    static int argc = 1;
    static char name[] = "pemberoak-modpack-installer";
    static char* argv[] = {name, nullptr};
    QtMessageHandler previous = qInstallMessageHandler(startupMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    // A Wayland desktop groups the window with its desktop entry by this application id, as an X11
    // one does by WM_CLASS (the program's name, the entry's StartupWMClass).
    QGuiApplication::setDesktopFileName("net.pemberoak.ModpackInstaller");
    QApplication::setWindowIcon(QIcon::fromTheme("net.pemberoak.ModpackInstaller"));
    createWindow(se);
    if (start.alreadyRunning) {
        alreadyRunning();
    } else {
        prompt(recoveryNotice(start.recovery));
    }
    w->show();
    app.exec();
    destroyWindow();
}

}  // namespace installer
