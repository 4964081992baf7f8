// Export of 65,000 rows x 15 columns (numbers, text, dates) to .xls with our writer, against
// Debian's python3-xlwt writing the same cells, side by side in one run (median of 3 each).
#include "grid/XlsWriter.h"
#include "testlib/Bench.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using testlib::Median;

namespace {

// An .xls sheet holds at most 65,536 rows, so this count is close to the ceiling. Rows and Runs
// are passed to the Python script as arguments; Columns is not.
constexpr int Rows = 65000;
constexpr int Columns = 15;
constexpr int Runs = 3;

// The same cells as bench/xlwt_write.py makes.
grid::GridSnapshot MakeSnapshot()
{
    using grid::DisplayKind;
    grid::GridSnapshot s;
    // kinds, formats and the switch on c % 5 below go together: a column's remainder picks its
    // kind, its format and its cell values, so a change to one needs the others. Column 7, for
    // example, has remainder 2 and is text without a format.
    const DisplayKind kinds[] = {DisplayKind::Number, DisplayKind::Number, DisplayKind::Text, DisplayKind::Text,
                                 DisplayKind::Date};
    const QString formats[] = {
        QStringLiteral(",0;-,0"), QStringLiteral(",0.00;-,0.00"), {}, {}, QStringLiteral("dd.mm.yyyy")};
    for (int c = 0; c < Columns; ++c) {
        grid::SheetColumn col;
        col.caption = QStringLiteral("Столбец %1").arg(c + 1);
        col.kind = kinds[c % 5];
        col.format = formats[c % 5];
        s.columns.append(col);
    }
    const QDate base(2019, 1, 1);
    s.rows.reserve(Rows);
    for (int i = 0; i < Rows; ++i) {
        grid::SheetRow row;
        row.cells.reserve(Columns);
        for (int c = 0; c < Columns; ++c) {
            switch (c % 5) {
            case 0:
                row.cells.append(qlonglong(i) * 15 + c);
                break;
            case 1:
                // The remainder keeps values below 100,000 with two decimals: row 1, column 1
                // gives 7919 + 104729 = 112648, so 1126.48.
                row.cells.append(double((qlonglong(i) * 7919 + qlonglong(c) * 104729) % 10000000) / 100.0);
                break;
            case 2:
                // Only 500 different strings occur here, shared by columns 2, 7 and 12, while the
                // next case has 1,000 for each of its columns.
                row.cells.append(QStringLiteral("Банк %1").arg((i + c) % 500));
                break;
            case 3:
                row.cells.append(QStringLiteral("Трейдер %1 %2").arg(i % 1000).arg(c));
                break;
            default:
                // The dates wrap after 3,650 days, so they run from 01.01.2019 to 28.12.2028.
                row.cells.append(base.addDays((i + c) % 3650));
                break;
            }
        }
        s.rows.append(std::move(row));
    }
    return s;
}

// The system interpreter comes first because Debian's xlwt package installs for it, and another
// python3 on the PATH may lack the module. An empty result makes the start in main fail.
QString Python()
{
    if (QFile::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Built once before the clock starts, so making the cells is not part of our time.
    const grid::GridSnapshot snapshot = MakeSnapshot();

    const QString ours = dir.filePath(QStringLiteral("ours.xls"));
    std::vector<double> times;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        grid::WriteXls(snapshot, ours);
        times.push_back(clock.nsecsElapsed() / 1e9);
    }
    const double oursSeconds = Median(times);

    QString script = qEnvironmentVariable("VOSTREL_SOURCE_DIR");
    // Without the variable, the script is looked for beside this source file, using the path the
    // compiler recorded.
    script = script.isEmpty() ? QFileInfo(QString::fromUtf8(__FILE__)).absolutePath()
                              : script + QStringLiteral("/bench");
    script += QStringLiteral("/xlwt_write.py");
    const QString theirs = dir.filePath(QStringLiteral("xlwt.xls"));
    QProcess python;
    python.start(Python(), {script, theirs, QString::number(Rows), QString::number(Runs)});
    // The ten minutes cover all the script's runs together.
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::fprintf(stderr, "xlwt run failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    const QString out = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    bool ok = false;
    // Only the last space-separated field of the output is read as the seconds.
    const double xlwtSeconds = out.section(QLatin1Char(' '), -1).toDouble(&ok);
    // A zero time is refused too, since it divides the ratio below.
    if (!ok || xlwtSeconds <= 0) {
        std::fprintf(stderr, "unexpected xlwt output: %s\n", qPrintable(out));
        return 1;
    }

    std::printf("xls export of %d rows x %d columns (numbers, text, dates), median of %d:\n", Rows, Columns, Runs);
    std::printf("  ours  %.3f s, %lld bytes\n", oursSeconds, QFileInfo(ours).size());
    std::printf("  xlwt  %.3f s, %lld bytes\n", xlwtSeconds, QFileInfo(theirs).size());
    // Lower is better: 1 s against 5 s gives 0.200. Missing the target does not change the exit
    // code.
    std::printf("bench xls_export_65k ratio %.3f target <=0.2\n", oursSeconds / xlwtSeconds);
    return 0;
}
