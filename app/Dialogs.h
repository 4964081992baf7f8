#pragma once

#include <QDialog>
#include <QLatin1String>

class QKeyEvent;
class QShowEvent;
class QPushButton;
class QString;
class QWidget;

// Window flags of a fixed-size tool window with a small caption bar and a close box only.
void MakeFixedToolWindow(QDialog* dialog, int clientWidth, int clientHeight);
// Centres a top-level window on the screen it is on.
void CentreOnScreen(QWidget* window);

// Names a control and places it: with a size, at that geometry; without one, at its natural
// size at (x, y).
template <class W>
W* Place(W* widget, const char* name, int x, int y, int w = -1, int h = -1)
{
    widget->setObjectName(QLatin1String(name));
    if (w < 0) {
        widget->adjustSize();
        widget->move(x, y);
    } else {
        widget->setGeometry(x, y, w, h);
    }
    return widget;
}

// A push button that is never a dialog's default button.
QPushButton* PlainButton(QWidget* parent, const QString& text);

// Keys of a dialog without default or cancel button: Esc does nothing, and Enter presses only
// the button that has the focus. True when the key was handled.
bool HandleDialogKey(QDialog* dialog, QKeyEvent* event);

// A dialog of the terminal's start-up and trading: its keys are those of HandleDialogKey, and
// each time the program shows it (not when the window system brings it back) shownByProgram()
// runs.
class FormDialog : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Centres the dialog on its screen, then FormShow() fills it.
    virtual void shownByProgram();
    virtual void FormShow() {}
};
