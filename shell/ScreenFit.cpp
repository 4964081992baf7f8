#include "shell/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace shell {

QSize FitMinimum(const QSize& asked, const QSize& available, const QSize& frame)
{
    if (available.isEmpty())
        return asked;
    return QSize(std::max(0, std::min(asked.width(), available.width() - frame.width())),
                 std::max(0, std::min(asked.height(), available.height() - frame.height())));
}

void FitToScreen(QWidget* window, const QSize& asked)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is known once the window is shown; before that it counts as none.
    const QSize frame = window->isVisible() ? window->frameGeometry().size() - window->geometry().size() : QSize(0, 0);
    const QSize least = FitMinimum(asked, screen->availableGeometry().size(), frame);
    window->setMinimumSize(least);
    // A window larger than the screen's area (set before it was shown) comes within it.
    const QSize most = screen->availableGeometry().size() - frame;
    if (window->width() > most.width() || window->height() > most.height())
        window->resize(window->size().boundedTo(most));
}

} // namespace shell
