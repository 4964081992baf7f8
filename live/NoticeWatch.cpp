/*
 * Turns reports of changes into notices by rereading the day's rows and comparing them with the
 * previous reading. changed() only marks work as pending and arms a single-shot timer; run() does
 * the reading when the timer fires, keeps the result as the new m_last and emits noticed() with
 * what DiffNotices finds. A busy session or a failed reading leaves the work pending and m_last
 * untouched, so nothing that happened meanwhile is lost to the comparison.
 */
#include "live/NoticeWatch.h"

#include "db/Statement.h"
#include "live/BoardFollower.h"
#include "platform/Log.h"
#include "session/U_DM.h"

#include <QStringList>

namespace live {

namespace {

// Names come from the code tables on the server, as on the board; amounts as the grids
// show them. Deals: the side is my participant's, the counterparty the other participant.
const QString NoticeSql =
    QStringList{
        QStringLiteral("SELECT X.*,"),
        QStringLiteral("       (SELECT TO_NAME FROM SU_TOOL WHERE TO_ID = X.LV_TOOL) LV_TOOLNAME,"),
        QStringLiteral("       (SELECT V.ZA_NAME FROM SU_ZAYVID V WHERE V.ZA_ID = X.LV_BS) LV_SIDENAME,"),
        QStringLiteral("       (SELECT BA_NAME FROM MON_VAR_BANK WHERE BA_ID = X.LV_PARTNER) LV_PARTNERNAME"),
        QStringLiteral("  FROM (SELECT 'O' LV_KIND, T.TA_ID LV_ID, T.TA_SOST LV_SOST, T.TA_OSTAT LV_OSTAT,"),
        QStringLiteral("               0 LV_RESOST, 0 LV_OWN, T.TA_BS LV_BS, T.TA_CVI LV_TOOL,"),
        QStringLiteral("               T.TA_OSTAT LV_KOL, T.TA_KURS LV_KURS, T.TA_BANK LV_PARTNER"),
        QStringLiteral("          FROM SU_TAKLIF T JOIN SU_REKLAMA R ON R.RE_ID = T.TA_REKLAMA"),
        QStringLiteral(
            "         WHERE T.TA_DAY = TO_DATE(:P_DAY, 'dd.mm.yyyy') AND R.RE_BANK = :P_BANK AND T.TA_PUB = 1"),
        QStringLiteral("        UNION ALL"),
        QStringLiteral("        SELECT 'D', B.BI_ID, 0, 0, 0,"),
        QStringLiteral("               CASE WHEN B.BI_SBANK = :P_BANK"),
        QStringLiteral(
            "                    THEN CASE WHEN B.BI_STRAYDER = :P_USER AND EXISTS (SELECT 1 FROM SU_REKLAMA"),
        QStringLiteral("                                   WHERE RE_ID = B.BI_SZAY) THEN 1 ELSE 0 END"),
        QStringLiteral(
            "                    ELSE CASE WHEN B.BI_BTRAYDER = :P_USER AND EXISTS (SELECT 1 FROM SU_REKLAMA"),
        QStringLiteral("                                   WHERE RE_ID = B.BI_BZAY) THEN 1 ELSE 0 END END,"),
        QStringLiteral(
            "               CASE WHEN B.BI_SBANK = :P_BANK THEN 1 ELSE 0 END, B.BI_CVI, B.BI_KOL, B.BI_KURS,"),
        QStringLiteral("               CASE WHEN B.BI_SBANK = :P_BANK THEN B.BI_BBANK ELSE B.BI_SBANK END"),
        QStringLiteral("          FROM SU_BITIM B"),
        QStringLiteral(
            "         WHERE B.BI_DAY = TO_DATE(:P_DAY, 'dd.mm.yyyy') AND :P_BANK IN (B.BI_SBANK, B.BI_BBANK)"),
        QStringLiteral("        UNION ALL"),
        QStringLiteral("        SELECT 'F', T.TA_ID, T.TA_SOST, T.TA_OSTAT, COALESCE(R.RE_SOST, 0), 0,"),
        QStringLiteral("               T.TA_BS, T.TA_CVI, T.TA_KOL, T.TA_KURS, R.RE_BANK"),
        QStringLiteral("          FROM SU_TAKLIF T LEFT JOIN SU_REKLAMA R ON R.RE_ID = T.TA_REKLAMA"),
        QStringLiteral("         WHERE T.TA_DAY = TO_DATE(:P_DAY, 'dd.mm.yyyy') AND T.TA_BANK = :P_BANK) X"),
    }
        .join(QLatin1Char('\n'));

} // namespace

NoticeWatch::NoticeWatch(QObject* parent) : QObject(parent)
{
    // Each parameter is declared once although the SQL repeats it in several branches of the
    // union. P_DAY is text because the SQL converts it with TO_DATE, so the session's day must be
    // in the form dd.mm.yyyy.
    SE_LIVE_NOTICES = NewStatement(this, "SE_LIVE_NOTICES", NoticeSql);
    SE_LIVE_NOTICES->declareParam(QStringLiteral("P_DAY"), db::ParamType::Text);
    SE_LIVE_NOTICES->declareParam(QStringLiteral("P_BANK"), db::ParamType::Integer);
    SE_LIVE_NOTICES->declareParam(QStringLiteral("P_USER"), db::ParamType::Integer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NoticeWatch::run);
}

void NoticeWatch::start()
{
    if (m_started)
        return;
    m_started = true;
    // Makes the next successful reading a silent baseline; without this, every offer and deal
    // already there would be announced as new.
    m_haveBaseline = false;
    changed();
}

void NoticeWatch::stop()
{
    m_started = false;
    m_pending = false;
    m_timer.stop();
    m_last.clear();
}

void NoticeWatch::changed()
{
    if (!m_started)
        return;
    m_pending = true;
    // A running timer is left alone: the first change sets the moment of the reading and later
    // ones join it. Restarting it here would let a steady stream of changes postpone the reading
    // without end. It also means that a change does not shorten a retry wait.
    if (!m_timer.isActive())
        m_timer.start(BoardFollower::CoalesceMs);
}

// Runs the query for the session's current day, participant and user, and touches neither m_last
// nor the pending flag; run() looks after those. An exception from the statement passes to the
// caller.
NoticeSnapshot NoticeWatch::read()
{
    SE_LIVE_NOTICES->close();
    SE_LIVE_NOTICES->setParam(QStringLiteral("P_DAY"), SessionContext.OperDay);
    SE_LIVE_NOTICES->setParam(QStringLiteral("P_BANK"), SessionContext.ClientCode);
    SE_LIVE_NOTICES->setParam(QStringLiteral("P_USER"), SessionContext.UserCode);
    SE_LIVE_NOTICES->open();
    ++m_reads;
    NoticeSnapshot snapshot;
    const db::Statement& s = *SE_LIVE_NOTICES;
    // Looks columns up by name, so the order of the SELECT list does not matter but the LV_
    // aliases must match.
    auto at = [&s](int row, const char* field) { return s.value(row, s.columnIndex(QLatin1String(field))); };
    for (int row = 0; row < s.rowCount(); ++row) {
        NoticeRow r;
        // at(0) needs a non-empty text; each branch of the union supplies a one-letter literal.
        r.kind = at(row, "LV_KIND").toString().toLatin1().at(0);
        r.id = at(row, "LV_ID").toLongLong();
        r.state = at(row, "LV_SOST").toInt();
        r.remaining = at(row, "LV_OSTAT").toDouble();
        r.answeredState = at(row, "LV_RESOST").toInt();
        r.own = at(row, "LV_OWN").toInt() == 1;
        r.side = at(row, "LV_SIDENAME").toString();
        r.tool = at(row, "LV_TOOLNAME").toString();
        r.volume = at(row, "LV_KOL").toDouble();
        r.rate = at(row, "LV_KURS").toDouble();
        r.counterparty = at(row, "LV_PARTNERNAME").toString();
        // The kind is part of the key because offers and firm bids both take their ids from
        // SU_TAKLIF, so the number alone would not tell an 'O' row from an 'F' row.
        snapshot.insert(NoticeKey(r), r);
    }
    SE_LIVE_NOTICES->close();
    return snapshot;
}

void NoticeWatch::run()
{
    if (!m_started || !m_pending)
        return;
    // m_pending stays set here, so the retry still finds work to do.
    if (!MainSessionReady()) {
        m_timer.start(BoardFollower::RetryMs);
        return;
    }
    // Cleared before the reading, not after it, so that a change reported while the reading runs
    // sets it again and gets a reading of its own.
    m_pending = false;
    NoticeSnapshot now;
    try {
        now = read();
    } catch (const std::exception& e) {
        qCInfo(lcLive) << "notice reading failed:" << e.what();
        m_pending = true;
        m_timer.start(BoardFollower::RetryMs);
        return;
    }
    const NoticeSnapshot before = m_last;
    // Rows of another day or participant cannot be compared: all the new ones would look freshly
    // arrived. A change of either therefore makes this reading a new baseline.
    const bool sameScope = m_lastDay == SessionContext.OperDay && m_lastBank == SessionContext.ClientCode;
    // Stored before noticed() is emitted, so the same difference is not reported twice.
    m_last = now;
    m_lastDay = SessionContext.OperDay;
    m_lastBank = SessionContext.ClientCode;
    if (!m_haveBaseline || !sameScope) {
        m_haveBaseline = true;
    } else {
        // The options filter only the comparison, while the snapshot holds every row. Switching a
        // kind of notice on later does not bring up its older events.
        const QList<Notice> notices = DiffNotices(before, now, m_options);
        if (!notices.isEmpty())
            emit noticed(notices);
    }
    // Picks up changes that arrived during the reading or from a slot connected to noticed().
    if (m_pending)
        m_timer.start(BoardFollower::CoalesceMs);
}

} // namespace live
