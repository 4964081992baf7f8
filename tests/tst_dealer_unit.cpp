// Dealer safety logic without a database or windows: how typed and pasted numbers read in
// either locale, how the board's panes fit a short window, how the main window's least size
// fits a screen, and the lost-connection text.
#include "app/ErrorReporter.h"
#include "board/NumberEdit.h"
#include "board/PaneFit.h"
#include "shell/ScreenFit.h"

#include <QtTest>

class TstDealerUnit : public QObject
{
    Q_OBJECT

private slots:
    // One exact number or none: both separators decimal, regular grouping only.
    void parse_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        for (const char* loc : {"en_US", "ru_RU"}) {
            const QString l = QString::fromLatin1(loc);
            auto row = [&](const char* name, const QString& text, bool ok, double value) {
                QTest::newRow(qPrintable(l + QLatin1Char(' ') + QString::fromUtf8(name))) << l << text << ok << value;
            };
            row("point", QStringLiteral("12650.5"), true, 12650.5);
            row("comma", QStringLiteral("12650,5"), true, 12650.5);
            row("blank grouping", QStringLiteral("12 650,5"), true, 12650.5);
            row("comma grouping, point decimal", QStringLiteral("12,650.5"), true, 12650.5);
            row("point grouping, comma decimal", QStringLiteral("12.650,5"), true, 12650.5);
            row("no-break space grouping", QStringLiteral("1\u00A0234\u00A0567,25"), true, 1234567.25);
            row("narrow no-break space grouping", QStringLiteral("1\u202F234,25"), true, 1234.25);
            row("repeated point grouping", QStringLiteral("1.234.567"), true, 1234567.0);
            row("pasted with blanks at the ends", QStringLiteral(" \t12 650,50\r\n"), true, 12650.5);
            row("leading separator", QStringLiteral(",5"), true, 0.5);
            row("trailing separator", QStringLiteral("12."), true, 12.0);
            row("minus", QStringLiteral("-5"), true, -5.0);
            row("empty", QString(), true, 0.0);
            row("1.2.3", QStringLiteral("1.2.3"), false, 0.0);
            row("arabic-indic digit", QStringLiteral("\u0663"), false, 0.0);
            row("three decimals", QStringLiteral("12.345"), false, 0.0);
            row("12,650: decimals or grouping?", QStringLiteral("12,650"), false, 0.0);
            row("letter", QStringLiteral("12650x"), false, 0.0);
            row("irregular groups", QStringLiteral("12 65"), false, 0.0);
            row("first group too long", QStringLiteral("1234,567.5"), false, 0.0);
            row("two kinds of grouping", QStringLiteral("1 234,567.5"), false, 0.0);
            row("decimal separator twice", QStringLiteral("1,5.0,5"), false, 0.0);
            row("blank in the decimals", QStringLiteral("12,6 5"), false, 0.0);
            row("separator alone", QStringLiteral("."), false, 0.0);
            row("14 whole digits", QStringLiteral("12345678901234"), false, 0.0);
            row("13 whole digits", QStringLiteral("1234567890123"), true, 1234567890123.0);
            row("two numbers", QStringLiteral("12 650,5 13"), false, 0.0);
        }
    }

    void parse()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        double read = -1;
        bool empty = false;
        QCOMPARE(NumberEdit::Parse(text, QLocale(locale), &read, &empty), ok);
        QCOMPARE(read, value);
        QCOMPARE(empty, text.trimmed().isEmpty());
    }

    void paneHeights_data()
    {
        QTest::addColumn<QVector<int>>("wanted");
        QTest::addColumn<int>("total");
        QTest::addColumn<QVector<int>>("fitted");
        const QVector<int> four{200, 200, 200, 200};
        QTest::newRow("room for all") << four << 1100 << four;
        QTest::newRow("exactly room") << four << 800 + 12 + 120 << four;
        QTest::newRow("a pixel short") << four << 800 + 12 + 119 << QVector<int>{199, 199, 199, 199};
        QTest::newRow("board on a 768 screen") << four << 620 << QVector<int>{122, 122, 122, 122};
        QTest::newRow("dragged pane keeps its share") << QVector<int>{400, 100, 100, 200} << 532
                                                      << QVector<int>{200, 50, 50, 100};
        QTest::newRow("never below the least") << four << 100 << QVector<int>{30, 30, 30, 30};
    }

    void paneHeights()
    {
        QFETCH(QVector<int>, wanted);
        QFETCH(int, total);
        QFETCH(QVector<int>, fitted);
        QCOMPARE(tablo::FitPaneHeights(wanted, total, 3, 30, 120), fitted);
    }

    void screenFit_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("least");
        QTest::newRow("1366x768 less a task bar") << QSize(1366, 728) << QSize(8, 31) << QSize(600, 697);
        QTest::newRow("1920x1080 at 150 %") << QSize(1280, 680) << QSize(0, 0) << QSize(600, 680);
        QTest::newRow("large screen keeps 600x800") << QSize(1920, 1040) << QSize(8, 31) << QSize(600, 800);
        QTest::newRow("tiny screen") << QSize(500, 400) << QSize(0, 0) << QSize(500, 400);
        QTest::newRow("screen unknown") << QSize() << QSize(0, 0) << QSize(600, 800);
    }

    void screenFit()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, frame);
        QFETCH(QSize, least);
        QCOMPARE(shell::FitMinimum(QSize(600, 800), available, frame), least);
    }

    void connectionLostText()
    {
        const QString text = ConnectionLostText(QStringLiteral("server closed the connection unexpectedly\n"
                                                               "\tThis probably means the server terminated abnormally\n"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("Нет связи с сервером биржи. ")));
        QCOMPARE(lines[1], QStringLiteral("server closed the connection unexpectedly This probably means the server "
                                          "terminated abnormally"));
    }
};

QTEST_MAIN(TstDealerUnit)
#include "tst_dealer_unit.moc"
