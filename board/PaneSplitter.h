#pragma once

#include <QWidget>

// A horizontal divider between two panes of the board: dragging it asks for a new height of
// the pane above it; the board decides what it allows and lays the panes out again.
class PaneSplitter : public QWidget
{
    Q_OBJECT
public:
    static constexpr int Thickness = 3;

    PaneSplitter(QWidget* paneAbove, QWidget* parent);

signals:
    void heightRequested(QWidget* pane, int height);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* m_pane;
    int m_pressY = 0;
    int m_startHeight = 0;
    bool m_dragging = false;
};
