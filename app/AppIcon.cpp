/*
 * Paints the icon in code and needs no image file. AppIcon() has drawIcon() paint a separate
 * pixmap for each listed size, so that small icons are not scaled down from a large one.
 * Coordinates are fractions of the side length, which keeps the proportions the same at every
 * size.
 */
#include "app/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    QLinearGradient background(0, 0, 0, s);
    background.setColorAt(0, QColor(24, 58, 120));
    background.setColorAt(1, QColor(10, 30, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);

    // A rising rate line behind the letter.
    QPainterPath line;
    line.moveTo(s * 0.08, s * 0.78);
    line.lineTo(s * 0.32, s * 0.62);
    line.lineTo(s * 0.52, s * 0.70);
    line.lineTo(s * 0.92, s * 0.30);
    // The lower bound on the width matters only for very small sizes: at 16 pixels the pen is
    // already 16 * 0.07 = 1.12 wide.
    p.setPen(QPen(QColor(72, 200, 170), qMax(1.0, s * 0.07), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);

    QPainterPath v;
    v.moveTo(s * 0.22, s * 0.20);
    v.lineTo(s * 0.50, s * 0.82);
    v.lineTo(s * 0.78, s * 0.20);
    p.setPen(QPen(Qt::white, qMax(1.5, s * 0.13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(v);
    return pixmap;
}

} // namespace

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawIcon(size));
    return icon;
}
