#pragma once

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

#include "support/wait.h"

namespace testsupport {

// The one application of a widget test process, on Qt's offscreen platform.
QApplication& qtApp();

// Processes events until done holds or limit passes; returns done().
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = waitLimit);

// Runs the application's event loop until something ends it, or until limit passes, when it ends
// the loop with status 99; returns the loop's exit status. The limit goes with the call: it never
// ends a later loop.
int execWithin(std::chrono::milliseconds limit = waitLimit);

// The push button with this text inside root, or null.
QPushButton* findButton(QWidget* root, const QString& text);

// The texts of root's visible labels, top to bottom.
QStringList labelTexts(QWidget* root);

}  // namespace testsupport
