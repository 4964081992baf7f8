#pragma once

#include <QSize>

class QWidget;

namespace shell {

// The least size a window may keep: the one it asks for where the screen allows it, never
// more than the available area less the window's frame.
QSize FitMinimum(const QSize& asked, const QSize& available, const QSize& frame = QSize(0, 0));

// Applies FitMinimum to a top-level window on the screen it is on.
void FitToScreen(QWidget* window, const QSize& asked);

} // namespace shell
