#include "ui/screen.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <algorithm>

#include "ui/window.h"

namespace installer {

namespace {

// The keys of a whole screen. It sees the key presses that the focused widget left alone:
// a button presses itself with Space, a link opens with Enter, a list scrolls with the arrows.
class ScreenKeys : public QObject {
public:
    ScreenKeys(QWidget* content, QAbstractButton* enter, QAbstractButton* escape, bool escapeCloses)
        : QObject(content), enter_(enter), escape_(escape), escapeCloses_(escapeCloses) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        QAbstractButton* target = nullptr;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter on a button presses that button (the report button, for one); elsewhere it
            // presses the screen's main button.
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            target = focused ? focused : enter_.data();
        } else if (key->key() == Qt::Key_Escape) {
            target = escape_;
            if (!target && escapeCloses_) {
                // Work under way (Continue fetching, say) is never cut off by a key.
                if (handlerBusy()) return false;
                w->close();
                return true;
            }
        }
        if (!target || !target->isVisible() || !target->isEnabled()) return false;
        target->click();
        return true;
    }

private:
    QPointer<QAbstractButton> enter_;
    QPointer<QAbstractButton> escape_;
    bool escapeCloses_;
};

}  // namespace

void showScreen(std::function<Screen(int screen)> build, Fit fit) {
    leaveScreen();
    int id = currentScreen();
    auto replace = [build = std::move(build), fit, id] {
        Screen screen = build(id);
        screen.content->installEventFilter(
            new ScreenKeys(screen.content, screen.enter, screen.escape, screen.escapeCloses));
        w->setContent(screen.content);
        screen.content->show();
        if (fit == Fit::content) {
            w->layout()->activate();
            w->resize(w->minimumSizeHint());
        }
        if (screen.focus) screen.focus->setFocus(Qt::OtherFocusReason);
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

int lineWidth() {
    int width = 600;
    QScreen* screen = w ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return width;
    QMargins margins = w && w->layout() ? w->layout()->contentsMargins() : QMargins(12, 12, 12, 12);
    // Room for a window frame the desktop may draw around it.
    int room = screen->availableGeometry().width() - margins.left() - margins.right() - 24;
    return std::max(200, std::min(width, room));
}

QLabel* fittedLabel(const std::string& text) {
    QLabel* label = plainLabel(text);
    label->setWordWrap(true);
    label->setFixedWidth(lineWidth());
    label->setMinimumHeight(label->heightForWidth(lineWidth()));
    return label;
}

QPushButton* screenButton(const std::string& text, int screen, bool claims, std::function<void()> handler) {
    auto* b = new QPushButton(qs(text));
    QObject::connect(b, &QPushButton::clicked,
                     [screen, claims, handler = std::move(handler)] { handle(screen, claims, handler); });
    return b;
}

}  // namespace installer
