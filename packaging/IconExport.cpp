// Writes the terminal's icon (app/AppIcon) as the files a desktop and an installer need, so
// that the launcher shows the same drawing as the running program:
//   vostrel_icons hicolor OUTDIR APPID   OUTDIR/hicolor/NxN/apps/APPID.png for the usual sizes
//   vostrel_icons ico FILE               one Windows .ico with every size
#include "app/AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImageWriter>
#include <QPixmap>

#include <cstdio>

namespace {

const int Sizes[] = {16, 24, 32, 48, 64, 128, 256};

bool writeHicolor(const QIcon& icon, const QString& outDir, const QString& appId)
{
    for (int size : Sizes) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(outDir).arg(size);
        if (!QDir().mkpath(dir))
            return false;
        if (!icon.pixmap(size, size).save(QStringLiteral("%1/%2.png").arg(dir, appId), "PNG"))
            return false;
    }
    return true;
}

bool writeIco(const QIcon& icon, const QString& file)
{
    // The toolkit's ICO writer takes one image: the largest a shell asks for, scaled down there.
    QImageWriter writer(file, "ico");
    return writer.write(icon.pixmap(256, 256).toImage());
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    const QIcon icon = AppIcon();
    bool ok = false;
    if (args.size() == 4 && args[1] == QLatin1String("hicolor"))
        ok = writeHicolor(icon, args[2], args[3]);
    else if (args.size() == 3 && args[1] == QLatin1String("ico"))
        ok = writeIco(icon, args[2]);
    else
        std::fprintf(stderr, "usage: vostrel_icons hicolor OUTDIR APPID | ico FILE\n");
    return ok ? 0 : 1;
}
