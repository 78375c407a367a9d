#pragma once

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace testsupport {

// The one application of a widget test process, on Qt's offscreen platform.
QApplication& qtApp();

// Processes events until pred holds or timeoutMs pass; returns pred().
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 10000);

// The push button with this text inside root, or null.
QPushButton* findButton(QWidget* root, const QString& text);

// The texts of root's visible labels, top to bottom.
QStringList labelTexts(QWidget* root);

}  // namespace testsupport

#include <QElapsedTimer>
#include <QThread>

template <typename Pred>
bool testsupport::waitFor(Pred pred, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) return pred();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
