#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace live {

struct LiveOptions;

// One row of what the notices compare between two readings: a firm offer to my participant
// (kind 'O'), a deal of my participant ('D') or a firm bid of my participant ('F').
struct NoticeRow
{
    char kind = 0;
    qint64 id = 0;
    int state = 0;         // bid state (firm bids)
    double remaining = 0;  // remaining amount (firm bids)
    int answeredState = 0; // state of the preliminary bid a firm bid of mine answers
    bool own = false;      // a deal this trader concluded by accepting
    QString side;          // side as the grids name it
    QString tool;
    double volume = 0;
    double rate = 0;
    QString counterparty;
};

// Rows by kind and id.
using NoticeSnapshot = QHash<QString, NoticeRow>;
QString NoticeKey(const NoticeRow& row);

// A notice for the dealer.
struct Notice
{
    enum Kind { Offer, Deal, BidFilled, BidCancelled };
    Kind kind = Offer;
    qint64 id = 0;
    QString title;
    QString text; // side, instrument, volume and rate as the grids show them, counterparty
};

// What changed between two readings and deserves a notice under the options chosen:
// - a new firm offer addressed to my participant;
// - a new deal of my participant, unless this trader concluded it by accepting an offer;
// - a firm bid of mine filled further (the other side accepted it), or cancelled because the
//   preliminary bid it answers was withdrawn or filled (a withdrawal by my own participant
//   leaves that preliminary bid active, and gives no notice). A firm bid first seen already
//   filled or cancelled counts from its entered state.
QList<Notice> DiffNotices(const NoticeSnapshot& before, const NoticeSnapshot& after, const LiveOptions& options);

} // namespace live
