/*
 * Turns a left-button drag into height requests and never resizes the pane itself.
 */
#include "board/PaneSplitter.h"

#include <QMouseEvent>

PaneSplitter::PaneSplitter(QWidget* paneAbove, QWidget* parent) : QWidget(parent), m_pane(paneAbove)
{
    setCursor(Qt::SplitVCursor);
    setFixedHeight(Thickness);
}

void PaneSplitter::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    // Global position, because the splitter moves as the panes are laid out again and local
    // coordinates would move with it.
    m_pressY = qRound(event->globalPosition().y());
    m_startHeight = m_pane->height();
}

void PaneSplitter::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    // Pressed at 300 with height 200, a move to 340 asks for 240.
    emit heightRequested(m_pane, m_startHeight + qRound(event->globalPosition().y()) - m_pressY);
}

void PaneSplitter::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
