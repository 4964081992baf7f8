// The live market's pure logic, without a database: reading the exchange's notification
// payloads, which changes deserve a notice, and the generated notice sound.
#include "live/LiveOptions.h"
#include "live/MarketChange.h"
#include "live/NoticeSound.h"
#include "live/Notices.h"

#include <QtEndian>
#include <QtTest>

using live::LiveOptions;
using live::MarketChange;
using live::Notice;
using live::NoticeRow;
using live::NoticeSnapshot;

// Feeds literal inputs to the live code and compares what comes back, with no server or timer
// involved. Payload bytes go through MarketChange::parse, whose fields and concerns checks are
// then compared. Lists of rows become snapshots, and DiffNotices turns a before and after pair
// into notices, filtered by LiveOptions. Qt Test calls a slot ending in _data first, then runs its
// namesake once for each row it added. Tests share no members; only noticeText touches
// process-wide state, the default locale. The declaration here lets a list of NoticeRow be a
// column in those tables.
Q_DECLARE_METATYPE(QList<live::NoticeRow>)

namespace {

// Builds one row from positional arguments, so a case spells out only what it turns on. Row('F',
// 7, 2, 400, 2) means state 2, 400 remaining and answeredState 2, while own stays false. The text
// fields, volume and rate are the same in every row, so two rows never differ by accident.
NoticeRow Row(char kind, qint64 id, int state = 1, double remaining = 1000, int answeredState = 1, bool own = false)
{
    NoticeRow row;
    row.kind = kind;
    row.id = id;
    row.state = state;
    row.remaining = remaining;
    row.answeredState = answeredState;
    row.own = own;
    row.side = QStringLiteral("Покупка");
    row.tool = QStringLiteral("USD/UZS");
    // The half and the seven digits make noticeText show both digit grouping and padding to two
    // decimals.
    row.volume = 1234567.5;
    row.rate = 12650;
    row.counterparty = QStringLiteral("Волга Капитал");
    return row;
}

// Keys come from live::NoticeKey instead of being made up here, so the before and after rows of
// one item are matched by the live code's own rule.
NoticeSnapshot Snapshot(const QList<NoticeRow>& rows)
{
    NoticeSnapshot snapshot;
    for (const NoticeRow& row : rows)
        snapshot.insert(live::NoticeKey(row), row);
    return snapshot;
}

// Switches on the three notice flags and leaves the other options at their defaults, so a missing
// notice in diff comes from the comparison and not from a switch.
LiveOptions AllNotices()
{
    LiveOptions options;
    options.notifyOffer = options.notifyDeal = options.notifyBid = true;
    return options;
}

} // namespace

class TstLiveLogic : public QObject
{
    Q_OBJECT

private slots:
    // The keys b, k, m and a feed banks, kinds, market and all. A key left out means an empty list
    // or false, which the channel rows rely on.
    void parsePayload_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<int>>("banks");
        QTest::addColumn<bool>("market");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("kinds");

        QTest::newRow("offer") << QByteArray(R"({"b": [101, 102], "k": ["T"], "m": false})") << QList<int>{101, 102}
                               << false << false << QStringLiteral("T");
        // The array of kinds is expected back as one joined string, here BIRT.
        QTest::newRow("deal") << QByteArray(R"({"b": [101, 102], "k": ["B", "I", "R", "T"], "m": true})")
                              << QList<int>{101, 102} << true << false << QStringLiteral("BIRT");
        // An empty bank list does not by itself mean everybody: all stays false.
        QTest::newRow("no banks") << QByteArray(R"({"b": [], "k": ["I"], "m": true})") << QList<int>{} << true << false
                                  << QStringLiteral("I");
        // Only the key a raises all in a readable payload.
        QTest::newRow("emptied") << QByteArray(R"({"k": [], "b": [], "m": true, "a": true})") << QList<int>{} << true
                                 << true << QString();
        QTest::newRow("public channel") << QByteArray(R"({"k": ["I", "R"], "m": true})") << QList<int>{} << true
                                        << false << QStringLiteral("IR");
        QTest::newRow("own channel") << QByteArray(R"({"k": ["B", "T"], "b": [101]})") << QList<int>{101} << false
                                     << false << QStringLiteral("BT");
        // Whatever cannot be read is taken for a change that concerns everybody.
        QTest::newRow("garbage") << QByteArray("not json") << QList<int>{} << false << true << QString();
        // Valid JSON, but not an object, so it is treated like unreadable text.
        QTest::newRow("array") << QByteArray("[1, 2]") << QList<int>{} << false << true << QString();
        QTest::newRow("empty") << QByteArray() << QList<int>{} << false << true << QString();
        // Only the JSON number counts as a bank. The quoted 101 and the null are dropped one by
        // one, and the payload as a whole still counts as readable, so all stays false.
        QTest::newRow("odd bank values") << QByteArray(R"({"b": ["101", null, 103], "m": false})") << QList<int>{103}
                                         << false << false << QString();
    }

    void parsePayload()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QList<int>, banks);
        QFETCH(bool, market);
        QFETCH(bool, all);
        QFETCH(QString, kinds);
        const MarketChange change = MarketChange::parse(payload);
        // Compared as sets, so the order of banks in the payload does not matter.
        QCOMPARE(change.banks, QSet<int>(banks.begin(), banks.end()));
        QCOMPARE(change.market, market);
        QCOMPARE(change.all, all);
        QCOMPARE(change.kinds, kinds);
    }

    // Each row asks two questions of one payload: does the bank's board need a refresh, and do its
    // own items. The market flag answers the first for every bank, a listed bank gets yes to both,
    // and all gives yes to both for anyone.
    void concerns_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("bank");
        QTest::addColumn<bool>("board");
        QTest::addColumn<bool>("own");

        const QByteArray offer(R"({"b": [101, 102], "k": ["T"], "m": false})");
        QTest::newRow("offer, a side") << offer << 101 << true << true;
        QTest::newRow("offer, a bystander") << offer << 103 << false << false;
        // Bank 102 is listed, so both answers are yes. Bank 101 sees the change on the board only,
        // through the market flag.
        const QByteArray bid(R"({"b": [102], "k": ["R"], "m": true})");
        QTest::newRow("public bid, its bank") << bid << 102 << true << true;
        QTest::newRow("public bid, another bank") << bid << 101 << true << false;
        QTest::newRow("hidden bid, another bank")
            << QByteArray(R"({"b": [102], "k": ["R"], "m": false})") << 101 << false << false;
        // No bank and no market flag here: all alone must carry both answers.
        QTest::newRow("emptied") << QByteArray(R"({"a": true})") << 101 << true << true;
        // As the public channel and a participant's own channel say it.
        const QByteArray market(R"({"k": ["I", "R"], "m": true})");
        QTest::newRow("public market") << market << 101 << true << false;
        const QByteArray own(R"({"k": ["B", "T"], "b": [101]})");
        QTest::newRow("own channel") << own << 101 << true << true;
        QTest::newRow("own channel of another bank") << own << 102 << false << false;
    }

    void concerns()
    {
        QFETCH(QByteArray, payload);
        QFETCH(int, bank);
        QFETCH(bool, board);
        QFETCH(bool, own);
        const MarketChange change = MarketChange::parse(payload);
        QCOMPARE(change.concernsBoard(bank), board);
        QCOMPARE(change.concernsOwn(bank), own);
    }

    // The columns kinds and ids run in parallel: the first id belongs to the first kind, and so
    // on. The order of notices is therefore part of what is checked.
    void diff_data()
    {
        QTest::addColumn<QList<NoticeRow>>("before");
        QTest::addColumn<QList<NoticeRow>>("after");
        // Plain ints, since the enumerators convert to them and need no metatype of their own.
        QTest::addColumn<QList<int>>("kinds"); // Notice::Kind of each notice, in order
        QTest::addColumn<QList<int>>("ids");

        QTest::newRow("nothing changed") << QList<NoticeRow>{Row('O', 5), Row('D', 2)}
                                         << QList<NoticeRow>{Row('O', 5), Row('D', 2)} << QList<int>{} << QList<int>{};
        QTest::newRow("new offer") << QList<NoticeRow>{Row('O', 5)} << QList<NoticeRow>{Row('O', 5), Row('O', 9)}
                                   << QList<int>{Notice::Offer} << QList<int>{9};
        // An offer is announced when it appears; a later change of its state or remaining amount
        // yields nothing.
        QTest::newRow("offer filled away is no news")
            << QList<NoticeRow>{Row('O', 5)} << QList<NoticeRow>{Row('O', 5, 3, 0)} << QList<int>{} << QList<int>{};
        QTest::newRow("deal concluded by the other side")
            << QList<NoticeRow>{} << QList<NoticeRow>{Row('D', 3)} << QList<int>{Notice::Deal} << QList<int>{3};
        // The zeros only fill the positions before own, the last argument. It is own that keeps a
        // newly seen deal silent.
        QTest::newRow("deal I concluded myself")
            << QList<NoticeRow>{} << QList<NoticeRow>{Row('D', 3, 0, 0, 0, true)} << QList<int>{} << QList<int>{};
        // The remaining amount drops from 1000 to 400, which gives one notice for the bid.
        QTest::newRow("my firm bid partly filled")
            << QList<NoticeRow>{Row('F', 7, 1, 1000)} << QList<NoticeRow>{Row('F', 7, 2, 400, 2)}
            << QList<int>{Notice::BidFilled} << QList<int>{7};
        // The deal is expected first although the after list names the bid first, so the order is
        // set by DiffNotices and not by this list.
        QTest::newRow("my firm bid filled, with its deal")
            << QList<NoticeRow>{Row('F', 7, 2, 400)} << QList<NoticeRow>{Row('F', 7, 3, 0, 2), Row('D', 4)}
            << QList<int>{Notice::Deal, Notice::BidFilled} << QList<int>{4, 7};
        // Three cases share the move from state 1 to state 4 and differ only in answeredState.
        // With 4 or 3 the bid is reported as cancelled; with 1 the withdrawal was the
        // participant's own and stays silent.
        QTest::newRow("cancelled: their bid withdrawn")
            << QList<NoticeRow>{Row('F', 7)} << QList<NoticeRow>{Row('F', 7, 4, 1000, 4)}
            << QList<int>{Notice::BidCancelled} << QList<int>{7};
        QTest::newRow("cancelled: their bid filled by another offer")
            << QList<NoticeRow>{Row('F', 7)} << QList<NoticeRow>{Row('F', 7, 4, 1000, 3)}
            << QList<int>{Notice::BidCancelled} << QList<int>{7};
        QTest::newRow("withdrawn by my own participant")
            << QList<NoticeRow>{Row('F', 7)} << QList<NoticeRow>{Row('F', 7, 4, 1000, 1)} << QList<int>{}
            << QList<int>{};
        // The bid was in state 4 before as well. Only the move into that state counts, so the
        // change of answeredState from 1 to 4 raises nothing.
        QTest::newRow("already withdrawn before")
            << QList<NoticeRow>{Row('F', 7, 4, 1000, 1)} << QList<NoticeRow>{Row('F', 7, 4, 1000, 4)} << QList<int>{}
            << QList<int>{};
        // The remaining amount equals the volume set by Row, so nothing has been filled yet. The
        // default of 1000 would describe a bid already partly filled.
        QTest::newRow("my new firm bid is no news")
            << QList<NoticeRow>{} << QList<NoticeRow>{Row('F', 8, 1, 1234567.5)} << QList<int>{} << QList<int>{};
        // There is no earlier row to compare with, yet the fill must not be lost: 0 remains of
        // 1234567.5.
        QTest::newRow("my new firm bid, filled before it was seen")
            << QList<NoticeRow>{} << QList<NoticeRow>{Row('F', 8, 3, 0, 3)} << QList<int>{Notice::BidFilled}
            << QList<int>{8};
        // The whole volume remains, so this is a cancellation and not a fill.
        QTest::newRow("my new firm bid, cancelled before it was seen")
            << QList<NoticeRow>{} << QList<NoticeRow>{Row('F', 8, 4, 1234567.5, 4)} << QList<int>{Notice::BidCancelled}
            << QList<int>{8};
    }

    void diff()
    {
        QFETCH(QList<NoticeRow>, before);
        QFETCH(QList<NoticeRow>, after);
        QFETCH(QList<int>, kinds);
        QFETCH(QList<int>, ids);
        const QList<Notice> notices = live::DiffNotices(Snapshot(before), Snapshot(after), AllNotices());
        QList<int> gotKinds, gotIds;
        for (const Notice& n : notices) {
            gotKinds << n.kind;
            gotIds << int(n.id);
        }
        QCOMPARE(gotKinds, kinds);
        QCOMPARE(gotIds, ids);
    }

    // Each kind of notice is switched on its own.
    void diffFollowsOptions_data()
    {
        QTest::addColumn<int>("option"); // 0 offer, 1 deal, 2 bid
        QTest::addColumn<QList<int>>("kinds");
        QTest::newRow("offers only") << 0 << QList<int>{Notice::Offer};
        QTest::newRow("deals only") << 1 << QList<int>{Notice::Deal};
        QTest::newRow("my bids only") << 2 << QList<int>{Notice::BidFilled};
    }

    // Exactly one switch is on in each run, while the snapshots hold a cause for all three kinds:
    // offer 9 and deal 4 are new, and bid 7 falls from 1000 to 500. A single notice in the result
    // shows that the other two were filtered out.
    void diffFollowsOptions()
    {
        QFETCH(int, option);
        QFETCH(QList<int>, kinds);
        LiveOptions options;
        options.notifyOffer = option == 0;
        options.notifyDeal = option == 1;
        options.notifyBid = option == 2;
        const NoticeSnapshot before = Snapshot({Row('F', 7, 1, 1000)});
        const NoticeSnapshot after = Snapshot({Row('O', 9), Row('D', 4), Row('F', 7, 2, 500, 2)});
        QList<int> got;
        for (const Notice& n : live::DiffNotices(before, after, options))
            got << n.kind;
        QCOMPARE(got, kinds);
    }

    // The notice names the bid or deal and shows amounts as the grids do.
    void noticeText()
    {
        // Fixes the separators whatever the machine's locale: a decimal comma and no-break spaces
        // between groups.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        const QList<Notice> notices = live::DiffNotices({}, Snapshot({Row('O', 12)}), AllNotices());
        // A failed QCOMPARE leaves the function, so the indexing below never meets an empty list.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0].title, QStringLiteral("Твёрдая заявка № 12 вашему участнику"));
        // The no-break spaces are written as codes because in a literal they look like ordinary
        // ones. 1234567.5 becomes 1 234 567,50 and 12650 becomes 12 650,00.
        const QString expected = QStringLiteral("Покупка USD/UZS 1") + QChar(0xA0) + QStringLiteral("234") + QChar(0xA0)
                                 + QStringLiteral("567,50 по курсу 12") + QChar(0xA0)
                                 + QStringLiteral("650,00, Волга Капитал");
        QCOMPARE(notices[0].text, expected);
        QLocale::setDefault(QLocale::c());
    }

    void optionsNeedListener()
    {
        LiveOptions options;
        QVERIFY(!options.needsListener());
        options.sound = true; // a sound alone is nothing to listen for
        QVERIFY(!options.needsListener());
        options.notifyDeal = true;
        QVERIFY(options.needsListener());
        // Starts afresh so that autoUpdate is tested without the deal switch set above.
        options = LiveOptions();
        options.autoUpdate = true;
        QVERIFY(options.needsListener());
        // Listening and announcing are separate: automatic updating needs the listener but asks
        // for no notice.
        QVERIFY(!options.anyNotice());
    }

    // A valid PCM WAV: RIFF sizes agree, 16-bit mono, a quarter of a second, never clipped.
    void soundIsValidWav()
    {
        const QByteArray wav = live::NoticeSound::Wav();
        QVERIFY(wav.startsWith("RIFF"));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        // The RIFF size leaves out the eight bytes of its own tag and size field.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(wav.size() - 8));
        // The fields from here on are read at the fixed offsets of the plain 44-byte header:
        // format 1 is PCM, then channels, sample rate and bits per sample.
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 20), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(1));
        const quint32 rate = qFromLittleEndian<quint32>(wav.constData() + 24);
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        const quint32 bytes = qFromLittleEndian<quint32>(wav.constData() + 40);
        QCOMPARE(bytes, quint32(wav.size() - 44));
        // Each mono sample takes two bytes. At a rate of 44100, for example, 22050 bytes would
        // last 0.25 seconds.
        const double seconds = double(bytes) / 2 / rate;
        QVERIFY2(seconds > 0.1 && seconds < 0.5, qPrintable(QString::number(seconds)));
        qint16 peak = 0;
        for (quint32 i = 0; i < bytes; i += 2)
            peak = qMax<qint16>(peak, qAbs(qFromLittleEndian<qint16>(wav.constData() + 44 + i)));
        // The lower bound rules out silence or a near-silent tone, the upper one a sample at the
        // positive limit.
        QVERIFY(peak > 3000 && peak < 32767);
    }
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TstLiveLogic)
#include "tst_live_logic.moc"
