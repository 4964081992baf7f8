/*
 * Compares two snapshots of offers, deals and firm bids and words the differences as notices for
 * the dealer. DiffNotices looks up each current row in the earlier snapshot by its NoticeKey,
 * decides by kind whether the change counts, and has Make build the title and the detail line. No
 * state is kept between calls; rows that have disappeared since the earlier snapshot give nothing.
 */
#include "live/Notices.h"

#include "grid/GridFormat.h"
#include "live/LiveOptions.h"

#include <QLocale>
#include <algorithm>

namespace live {

namespace {

// Codes as the database stores them, compared both with a firm bid's own state and with that of
// the preliminary bid it answers.
constexpr int Withdrawn = 4;
constexpr int Filled = 3;

QString Amount(double value)
{
    grid::GridColumn column;
    column.kind = grid::DisplayKind::Number;
    column.format = QStringLiteral(",0.00;-,0.00");
    return grid::FormatCell(value, column, QLocale());
}

QString Details(const NoticeRow& row)
{
    // One arg() call with all four texts substitutes them in a single pass, so a "%1" inside a
    // name is not taken for a placeholder.
    QString text = QStringLiteral("%1 %2 %3 по курсу %4").arg(row.side, row.tool, Amount(row.volume), Amount(row.rate));
    if (!row.counterparty.isEmpty())
        text += QStringLiteral(", ") + row.counterparty;
    return text.trimmed();
}

Notice Make(Notice::Kind kind, const NoticeRow& row, const QString& title)
{
    Notice notice;
    notice.kind = kind;
    notice.id = row.id;
    notice.title = title;
    notice.text = Details(row);
    return notice;
}

} // namespace

QString NoticeKey(const NoticeRow& row)
{
    // Kind 'O' with id 17 gives "O17".
    return QLatin1Char(row.kind) + QString::number(row.id);
}

QList<Notice> DiffNotices(const NoticeSnapshot& before, const NoticeSnapshot& after, const LiveOptions& options)
{
    QList<NoticeRow> rows = after.values();
    // A hash has no useful order; sorting by id, then kind, makes the order of the notices
    // repeatable.
    std::sort(rows.begin(), rows.end(),
              [](const NoticeRow& a, const NoticeRow& b) { return a.id != b.id ? a.id < b.id : a.kind < b.kind; });
    QList<Notice> notices;
    for (const NoticeRow& row : rows) {
        const auto old = before.constFind(NoticeKey(row));
        const bool isNew = old == before.constEnd();
        switch (row.kind) {
        case 'O':
            // Only the first appearance counts; a later change in the offer's remaining amount
            // gives no notice.
            if (isNew && options.notifyOffer)
                notices << Make(Notice::Offer, row, QStringLiteral("Твёрдая заявка № %1 вашему участнику").arg(row.id));
            break;
        case 'D':
            if (isNew && !row.own && options.notifyDeal)
                notices << Make(Notice::Deal, row, QStringLiteral("Сделка № %1 заключена").arg(row.id));
            break;
        case 'F': {
            if (!options.notifyBid)
                break;
            // A bid first seen now (entered and acted on between two readings) is compared
            // with its entered state: active, nothing filled.
            NoticeRow entered = row;
            // For example, a bid of 100 first seen with 40 remaining is compared with 100 and
            // reported as partly filled.
            entered.state = 1;
            entered.remaining = row.volume;
            // old may be dereferenced only when the row was found, hence the test on isNew first.
            const NoticeRow& was = isNew ? entered : *old;
            // A fill takes precedence: a bid that drops from 100 to 40 and is withdrawn between
            // the same two readings gives one notice, for the partial fill. The next reading
            // already has it as withdrawn, so no cancellation follows.
            if (row.remaining < was.remaining)
                notices << Make(Notice::BidFilled, row,
                                row.state == Filled
                                    ? QStringLiteral("Твёрдая заявка № %1 исполнена").arg(row.id)
                                    : QStringLiteral("Твёрдая заявка № %1 исполнена частично").arg(row.id));
            else if (row.state == Withdrawn && was.state != Withdrawn
                     && (row.answeredState == Withdrawn || row.answeredState == Filled))
                notices << Make(Notice::BidCancelled, row,
                                QStringLiteral("Твёрдая заявка № %1 снята: предварительная заявка снята или исполнена")
                                    .arg(row.id));
            break;
        }
        default:
            break;
        }
    }
    return notices;
}

} // namespace live
