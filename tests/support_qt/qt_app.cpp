/*
 * Gives widget tests one shared QApplication and bounded ways to drive it: waitFor polls a
 * condition while pumping events, execWithin runs a real event loop, and the lookups read the
 * widgets below a root.
 */
#include "support_qt/qt_app.h"

#include <QLabel>
#include <QThread>
#include <QTimer>
#include <cstdlib>

namespace testsupport {

QApplication& qtApp() {
    // QApplication keeps referring to argc and argv, so all three are static and outlive this
    // call.
    static int argc = 1;
    static char name[] = "installer-test";
    static char* argv[] = {name, nullptr};
    // A platform already set in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return waitUntil(done, limit, [] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    });
}

int execWithin(std::chrono::milliseconds limit) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
    watchdog.start(limit);
    return QApplication::exec();
}

QPushButton* findButton(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (QLabel* l : root->findChildren<QLabel*>()) texts << l->text();
    return texts;
}

}  // namespace testsupport
