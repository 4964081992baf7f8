/*
 * Shared behaviour of the terminal's dialogs: a fixed frame, centring, and keys that neither close
 * a dialog nor press a button without focus. FormDialog ties these together through Qt's show and
 * key events, and a derived dialog fills itself in FormShow().
 */
#include "app/Dialogs.h"

#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

void MakeFixedToolWindow(QDialog* dialog, int clientWidth, int clientHeight)
{
    // Replaces all earlier window flags, and Qt hides a visible window when they change, so this
    // belongs before the dialog is shown.
    dialog->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setFixedSize(clientWidth, clientHeight);
    dialog->setSizeGripEnabled(false);
}

void CentreOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

QPushButton* PlainButton(QWidget* parent, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    // Qt makes buttons inside a dialog auto-default, which would let Enter press them without
    // focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

bool HandleDialogKey(QDialog* dialog, QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* focused = qobject_cast<QPushButton*>(dialog->focusWidget()))
            focused->click();
        event->accept();
        return true;
    }
    // Swallowed here because QDialog's own handler would reject the dialog on Esc.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return false;
}

void FormDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        shownByProgram();
}

void FormDialog::shownByProgram()
{
    CentreOnScreen(this);
    FormShow();
}

void FormDialog::keyPressEvent(QKeyEvent* event)
{
    if (!HandleDialogKey(this, event))
        QDialog::keyPressEvent(event);
}
