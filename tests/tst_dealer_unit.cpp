// Dealer safety logic without a database or windows: how the board's panes fit a short
// window, how the main window's least size fits a screen, and the lost-connection text. (How
// typed numbers read is in the formats suite.)
#include "app/ErrorReporter.h"
#include "board/PaneFit.h"
#include "shell/ScreenFit.h"

#include <QtTest>

// Checks three pure helpers that need no database: the panes' heights, the main window's least
// size and the lost-connection text. The first two are table-driven, each _data slot filling the
// rows that the slot of the same name fetches and compares, with the fixed arguments in that
// second slot. The text check feeds in one server message and looks at the two resulting lines.
class TstDealerUnit : public QObject
{
    Q_OBJECT

private slots:
    void paneHeights_data()
    {
        QTest::addColumn<QVector<int>>("wanted");
        QTest::addColumn<int>("total");
        QTest::addColumn<QVector<int>>("fitted");
        const QVector<int> four{200, 200, 200, 200};
        QTest::newRow("room for all") << four << 1100 << four;
        // The fixed cost is 3 for each of the four panes, 12, plus 120, so 932 is the smallest
        // total that leaves the wanted 800 untouched.
        QTest::newRow("exactly room") << four << 800 + 12 + 120 << four;
        // 931 - 132 leaves 799; a quarter is 199.75, rounded down so that the panes never add up
        // to more than the room.
        QTest::newRow("a pixel short") << four << 800 + 12 + 119 << QVector<int>{199, 199, 199, 199};
        QTest::newRow("board on a 768 screen") << four << 620 << QVector<int>{122, 122, 122, 122};
        // 532 - 132 leaves 400 for a wanted 800, so each pane is halved.
        QTest::newRow("dragged pane keeps its share")
            << QVector<int>{400, 100, 100, 200} << 532 << QVector<int>{200, 50, 50, 100};
        // The least of 30 wins even though the panes then overflow the total.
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
        // The frame comes off first: 728 - 31 = 697.
        QTest::newRow("1366x768 less a task bar") << QSize(1366, 728) << QSize(8, 31) << QSize(600, 697);
        QTest::newRow("1920x1080 at 150 %") << QSize(1280, 680) << QSize(0, 0) << QSize(600, 680);
        QTest::newRow("large screen keeps 600x800") << QSize(1920, 1040) << QSize(8, 31) << QSize(600, 800);
        QTest::newRow("tiny screen") << QSize(500, 400) << QSize(0, 0) << QSize(500, 400);
        // A default QSize is invalid and must not shrink the window.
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
        const QString text = ConnectionLostText(
            QStringLiteral("server closed the connection unexpectedly\n"
                           "\tThis probably means the server terminated abnormally\n"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("Нет связи с биржей. ")));
        QCOMPARE(lines[1], QStringLiteral("server closed the connection unexpectedly This probably means the server "
                                          "terminated abnormally"));
    }
};

QTEST_MAIN(TstDealerUnit)
#include "tst_dealer_unit.moc"
