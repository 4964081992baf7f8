/*
 * Paints the backdrop behind the MDI windows. DrawPicture composes one image at a fixed design
 * size, Picture() keeps it for the process, and each widget holds its own pixmap scaled to its
 * current size. A filter on the viewport follows its resizes, and the next paint notices the
 * changed size and rescales. The first use needs a running QGuiApplication, because fonts and
 * pixmaps depend on it.
 */
#include "shell/MainBackground.h"

#include <QEvent>
#include <QFont>
#include <QLinearGradient>
#include <QMdiArea>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtMath>

namespace {

constexpr int DesignWidth = 1600;
constexpr int DesignHeight = 1000;

// A calm market motif: a night-blue gradient, a faint chart grid, a day of candles with
// its moving average, large pale currency signs and the product's name.
QImage DrawPicture()
{
    const int w = DesignWidth;
    const int h = DesignHeight;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Layers are painted back to front. This base is opaque and fills the whole image, so the
    // translucent layers above it leave no see-through pixel.
    QLinearGradient base(0, 0, w, h);
    base.setColorAt(0.0, QColor(13, 35, 64));
    base.setColorAt(0.55, QColor(20, 61, 92));
    base.setColorAt(1.0, QColor(27, 106, 114));
    p.fillRect(image.rect(), base);

    QRadialGradient glow(QPointF(w * 0.28, h * 0.30), w * 0.6);
    glow.setColorAt(0.0, QColor(120, 180, 255, 60));
    glow.setColorAt(1.0, QColor(120, 180, 255, 0));
    p.fillRect(image.rect(), glow);

    p.setPen(QPen(QColor(255, 255, 255, 16), 1));
    for (int x = 0; x <= w; x += 80)
        p.drawLine(x, 0, x, h);
    // 1000 is not a multiple of 80, so the last horizontal line is at 960, while the verticals run
    // from 0 to 1600.
    for (int y = 0; y <= h; y += 80)
        p.drawLine(0, y, w, y);

    QFont signFont;
    signFont.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("Times New Roman")});
    // x and y are fractions of the design size and give the left end of the text's baseline: 0.08
    // and 0.30 put the dollar sign at (128, 300).
    const struct
    {
        QString sign;
        double x, y;
        int size;
        int alpha;
    } signs[] = {
        {QStringLiteral("$"), 0.08, 0.30, 220, 26},   {QStringLiteral("€"), 0.80, 0.22, 200, 22},
        {QStringLiteral("₽"), 0.62, 0.62, 180, 20}, {QStringLiteral("£"), 0.30, 0.80, 150, 18},
        {QStringLiteral("¥"), 0.90, 0.78, 160, 20},
    };
    for (const auto& s : signs) {
        signFont.setPixelSize(s.size);
        p.setFont(signFont);
        p.setPen(QColor(255, 255, 255, s.alpha));
        p.drawText(QPointF(w * s.x, h * s.y), s.sign);
    }

    // A random walk with a fixed seed, so every run draws the same day.
    QRandomGenerator random(2019);
    constexpr int candles = 64;
    const double step = double(w) / candles;
    const double top = h * 0.50;
    const double bottom = h * 0.88;
    double price = 0.5;
    QList<double> closes;
    // Each candle takes three random numbers in a fixed order: close, high, low. One more or one
    // fewer would change the candles that follow.
    for (int i = 0; i < candles; ++i) {
        const double open = price;
        // Subtracting 0.48 instead of 0.5 gives a slight upward drift: a step lies between -0.0576
        // and +0.0624. The bounds leave room for wicks of up to 0.05 within 0 to 1.
        price = qBound(0.08, price + (random.generateDouble() - 0.48) * 0.12, 0.92);
        const double close = price;
        const double high = qMax(open, close) + random.generateDouble() * 0.05;
        const double low = qMin(open, close) - random.generateDouble() * 0.05;
        // Screen y grows downwards, so a higher price gets a smaller y: with top 500 and bottom
        // 880, a price of 0.5 lands at 690.
        auto y = [&](double v) { return bottom - v * (bottom - top); };
        const double cx = step * (i + 0.5);
        const QColor colour = close >= open ? QColor(90, 210, 170, 70) : QColor(235, 125, 110, 70);
        p.setPen(QPen(colour, 2));
        p.drawLine(QPointF(cx, y(high)), QPointF(cx, y(low)));
        // A step is 25 pixels, so the body is 15 wide. The minimum height of 2 keeps a candle
        // visible when open and close nearly coincide.
        p.fillRect(QRectF(cx - step * 0.3, y(qMax(open, close)), step * 0.6, qMax(2.0, qAbs(y(open) - y(close)))),
                   colour);
        // Stored as a y coordinate, not a price, so the average below can be plotted without
        // converting it.
        closes << y(close);
    }

    QPainterPath average;
    for (int i = 0; i < candles; ++i) {
        double sum = 0;
        int n = 0;
        // A trailing window of up to five closes: candle 2 averages candles 0 to 2, candle 9
        // averages 5 to 9. The window includes i itself, so n is at least 1.
        for (int j = qMax(0, i - 4); j <= i; ++j, ++n)
            sum += closes[j];
        const QPointF point(step * (i + 0.5), sum / n);
        if (i == 0)
            average.moveTo(point);
        else
            average.lineTo(point);
    }
    // drawPath also fills with the current brush, which would close these open curves into solid
    // shapes.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 205, 110, 130), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(average);

    QPainterPath wave;
    for (int x = 0; x <= w; x += 8) {
        const double y = h * 0.40 + 40 * qSin(x / 170.0) + 22 * qSin(x / 63.0 + 1.3);
        if (x == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setPen(QPen(QColor(150, 205, 255, 90), 2));
    p.drawPath(wave);

    QFont titleFont;
    titleFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    titleFont.setPixelSize(104);
    titleFont.setBold(true);
    p.setFont(titleFont);
    const QRectF titleRect(0, h * 0.12, w, 140);
    p.setPen(QColor(0, 0, 0, 90));
    // The shadow goes first, shifted by 4 pixels, so that the light text covers it.
    p.drawText(titleRect.translated(4, 4), Qt::AlignCenter, QStringLiteral("Vostrel for OTC"));
    p.setPen(QColor(236, 243, 250, 225));
    p.drawText(titleRect, Qt::AlignCenter, QStringLiteral("Vostrel for OTC"));

    QLinearGradient rule(w * 0.25, 0, w * 0.75, 0);
    rule.setColorAt(0.0, QColor(255, 205, 110, 0));
    rule.setColorAt(0.5, QColor(255, 205, 110, 200));
    rule.setColorAt(1.0, QColor(255, 205, 110, 0));
    p.fillRect(QRectF(w * 0.25, titleRect.bottom() + 6, w * 0.5, 3), rule);
    return image;
}

} // namespace

TBackgroundImage::TBackgroundImage(QMdiArea* area) : QWidget(area->viewport()), m_viewport(area->viewport())
{
    // paintEvent covers the whole widget with the picture, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_viewport->installEventFilter(this);
    // The filter reports only later resizes, so the initial size is taken here.
    setGeometry(m_viewport->rect());
    lower();
}

const QImage& TBackgroundImage::Picture()
{
    static const QImage picture = DrawPicture();
    return picture;
}

bool TBackgroundImage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_viewport && event->type() == QEvent::Resize) {
        setGeometry(m_viewport->rect());
        lower();
    }
    // The resize is only observed: the base class result lets it go on to the viewport.
    return QWidget::eventFilter(watched, event);
}

void TBackgroundImage::paintEvent(QPaintEvent*)
{
    // m_scaled starts out null with size 0x0, so the first paint of a non-empty widget fills it.
    // Repaints at an unchanged size reuse it and skip the costly smooth scaling.
    if (m_scaled.size() != size())
        m_scaled = QPixmap::fromImage(Picture().scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_scaled);
}
