#pragma once

// The window's internals, shared by the screens and the widget tests.

#include <QApplication>
#include <QWidget>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/install.h"
#include "engine/java.h"
#include "engine/resources.h"
#include "engine/signature.h"
#include "platform/serial_queue.h"

namespace installer {

class Prefetch;

// The one window: its content is replaced screen by screen.
class InstallerWindow : public QWidget {
public:
    InstallerWindow();
    // Makes content the window's whole content, deleting the previous screen.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* content_ = nullptr;
};

extern QApplication* a;
extern InstallerWindow* w;
extern bool sentryEnabled;

// What a window reads that is neither the player's nor found on the way: where Continue fetches
// the description and the key its signature must verify with, and where the system keeps Java.
// The program's window has the built-in ones; the widget tests hand their own.
struct WindowSources {
    std::string descriptionUrl = resourceDescriptionURL;
    std::string publicKey = packPublicKey;
    std::string jvmDir = systemJavaDir;
};

// Creates the window (the application must exist) and the event thread that runs handlers.
// se: whether crash reports can be sent.
void createWindow(bool se, WindowSources sources = {});
// The sources the window was created with.
const WindowSources& windowSources();
// Stops the event thread (cancelling its work) and deletes the window.
void destroyWindow();

// Runs a change to widgets on the main thread, after the changes posted before it.
void onMain(std::function<void()> change);

// Runs a handler on the event thread, in input order, if the screen it belongs to is still
// shown and no other handler claimed it; screenId is the value of currentScreen() when the
// screen was built. claims: whether the handler replaces its screen (buttons that do work).
void handle(int screenId, bool claims, std::function<void()> handler);
int currentScreen();
// The event thread marks the screen as left once it decides to replace it.
void leaveScreen();
// True while a handler runs or waits.
bool handlerBusy();

// The downloads begun on the credits screen, while the window holds them (none before).
Prefetch* runningPrefetch();

// n of m steps as the progress bar shows it: a whole percentage, truncated.
int wholePercent(int n, int m);

// The screens.
// The confirmation screen, with the lines about an earlier installation above its warning.
void prompt(const std::vector<std::string>& notice = {});
// The one screen of an installer started while another runs.
void alreadyRunning();
void showCredits();
// Shows below the credits list what the error screen would say of a download begun for Install
// that failed, and that Install tries it again. Any thread.
void showDownloadFailure(std::exception_ptr failure);
// Runs on the event thread once a change of the back-up box reached backup: the credits screen's
// lines about the cleaning follow it.
void backupChanged();
void install();
// The completion screen: what the installation changed, and where its backup folder is.
void done(const InstallOutcome& outcome = {});

// The confirmation screen's button that puts the last installation back (screen: its number),
// or none when there is nothing to put back.
class QPushButton* restoreButton(int screen);
// The window's stop: closing the window asks work running on the event thread to stop.
std::stop_token windowStopToken();

// Runs work, turning any failure it raises into the error screen; Cancelled is no failure and
// passes through to the handler, which drops it.
void withErrorCapture(const std::function<void()>& work);
void errorWindow(std::exception_ptr err);
// Try again on the error screen: back to the confirmation screen, everything begun since reset.
void tryAgain();

}  // namespace installer
