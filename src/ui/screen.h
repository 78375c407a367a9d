#pragma once

// One way to show a screen, and the widgets every screen is made of.

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>

namespace installer {

// How the window's size follows a new screen.
enum class Fit {
    keep,     // the window keeps its size (it still grows when the screen needs more room)
    content,  // the window takes the new screen's minimum size
};

// A screen as build functions make it.
struct Screen {
    QWidget* content = nullptr;
    // Gets the keyboard focus when the screen is shown, so that a screen reader announces the new
    // screen: the screen's main control.
    QWidget* focus = nullptr;
    // Pressed by Enter, wherever the focus is, unless the focus is on another button or a link.
    QAbstractButton* enter = nullptr;
    // Pressed by Escape.
    QAbstractButton* escape = nullptr;
    // Without an escape button: Escape closes the window, as long as no handler's work runs.
    bool escapeCloses = false;
};

// Leaves the current screen, so that its buttons do nothing from then on, takes the new screen's
// number and builds the new screen on the main thread, after the widget changes posted before it;
// build gets the number the screen's buttons are bound to. The new screen replaces the window's
// content and its focus control gets the keyboard focus.
// Called on the main thread (the first screen), the screen is built at once.
void showScreen(std::function<Screen(int screen)> build, Fit fit = Fit::keep);

QString qs(const std::string& s);

// A vertical box without margins of its own on box, top to bottom as widgets are added.
QVBoxLayout* column(QWidget* box);

// A label that shows its text as it is: names and messages come from outside.
QLabel* plainLabel(const std::string& text);

// The width of a line of text on a screen: 600, or less on a screen too narrow for it, so that
// the window never grows past the screen it is on.
int lineWidth();

// A plain label that wraps at lineWidth (a path breaks at a slash), as tall as its text needs.
QLabel* fittedLabel(const std::string& text);

// A button whose press runs handler on the event thread while screen is still shown (see handle).
QPushButton* screenButton(const std::string& text, int screen, bool claims, std::function<void()> handler);

}  // namespace installer
