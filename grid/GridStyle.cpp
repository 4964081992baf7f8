/*
 * Supplies the fixed colours, the two bold fonts and the two bevelled cell painters that the
 * grid's widgets draw with. Both fonts come from one helper and differ only in family list and
 * pixel size. Both painters fill with the header background and differ only in which edges get the
 * light and which the shadow colour. No state is kept between calls.
 */
#include "grid/GridStyle.h"

#include <QPainter>
#include <QStringList>

namespace grid::style {

QColor headerBackground()
{
    return QColor(174, 168, 217);
}
QColor headerText()
{
    return QColor(Qt::black);
}
QColor contentBackground()
{
    return QColor(255, 255, 225);
}
QColor contentText()
{
    return QColor(0, 0, 128);
}
QColor gridLine()
{
    return QColor(192, 192, 192);
}
QColor headerLight()
{
    return QColor(222, 219, 240);
}
QColor headerShadow()
{
    return QColor(110, 104, 150);
}
QColor emptyAreaBackground()
{
    return QColor(Qt::white);
}
QColor newRowBackground()
{
    return QColor(255, 222, 140);
}

namespace {

// Arial-metric faces come before DejaVu Sans: Tahoma and MS Sans Serif are narrow faces,
// and DejaVu's wide glyphs would clip captions sized for them.
QFont boldFont(const QStringList& families, int pixelSize)
{
    QFont font;
    // Qt tries the families in list order; the style hint below matters only when none of them is
    // installed.
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(true);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

QFont headerFont(int pixelSize)
{
    return boldFont({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                     QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")},
                    pixelSize);
}

QFont contentFont()
{
    return boldFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                     QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                     QStringLiteral("DejaVu Sans")},
                    11);
}

// The painter's state is not saved, so it comes back with the shadow pen set; a caller must choose
// its own pen before drawing a caption.
void paintHeaderCell(QPainter* painter, const QRect& rect)
{
    painter->fillRect(rect, headerBackground());
    painter->setPen(headerLight());
    painter->drawLine(rect.topLeft(), rect.topRight());
    painter->drawLine(rect.topLeft(), rect.bottomLeft());
    // The shadow edges are drawn last and so own the two corners they share with the light edges,
    // top right and bottom left.
    painter->setPen(headerShadow());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
}

void paintSunkenCell(QPainter* painter, const QRect& rect)
{
    painter->fillRect(rect, headerBackground());
    // Swapping the two pens of the raised cell is all that makes the box look pressed in.
    painter->setPen(headerShadow());
    painter->drawLine(rect.topLeft(), rect.topRight());
    painter->drawLine(rect.topLeft(), rect.bottomLeft());
    painter->setPen(headerLight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
}

} // namespace grid::style
