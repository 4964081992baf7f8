#include "app/Fonts.h"

#include <QStringList>

namespace {

QFont makeFont(const QStringList& families, int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

QFont TahomaFont(int pixelSize, bool bold)
{
    // Liberation Sans comes closest to Tahoma's width; DejaVu Sans is about 15 % wider and
    // pushes labels under the edits that the windows place beside them.
    return makeFont({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")},
                    pixelSize, bold);
}

QFont MsSansSerifFont(int pixelSize, bool bold)
{
    return makeFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                     QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")},
                    pixelSize, bold);
}

QFont TimesFont(int pixelSize, bool bold)
{
    return makeFont(
        {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")},
        pixelSize, bold);
}
