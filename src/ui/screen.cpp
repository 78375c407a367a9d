#include "ui/screen.h"

#include <QThread>

#include "ui/window.h"

namespace installer {

void showScreen(std::function<QWidget*(int screen)> build, Fit fit) {
    leaveScreen();
    int id = currentScreen();
    auto replace = [build = std::move(build), fit, id] {
        w->setContent(build(id));
        if (fit == Fit::content) {
            w->layout()->activate();
            w->resize(w->minimumSizeHint());
        }
    };
    if (QThread::currentThread() == a->thread())
        replace();
    else
        onMain(std::move(replace));
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

QVBoxLayout* column(QWidget* box) {
    auto* vb = new QVBoxLayout(box);
    vb->setContentsMargins(0, 0, 0, 0);
    return vb;
}

QLabel* plainLabel(const std::string& text) {
    auto* label = new QLabel(qs(text));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* screenButton(const std::string& text, int screen, bool claims, std::function<void()> handler) {
    auto* b = new QPushButton(qs(text));
    QObject::connect(b, &QPushButton::clicked,
                     [screen, claims, handler = std::move(handler)] { handle(screen, claims, handler); });
    return b;
}

}  // namespace installer
