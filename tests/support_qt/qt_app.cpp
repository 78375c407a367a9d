#include "support_qt/qt_app.h"

#include <QLabel>
#include <cstdlib>

namespace testsupport {

QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "installer-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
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
