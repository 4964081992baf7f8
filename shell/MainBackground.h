#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

class QMdiArea;

// The main window's background picture: lies under the MDI children, covers the whole client
// area of the frame and stretches the picture to it.
class TBackgroundImage : public QWidget
{
    Q_OBJECT
public:
    explicit TBackgroundImage(QMdiArea* area);

    // The picture at its design size, drawn once per process.
    static const QImage& Picture();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_viewport;
    QPixmap m_scaled;
};
