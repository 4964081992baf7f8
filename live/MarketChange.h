#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace live {

// The public channel on which the exchange announces committed changes to rows that every
// participant sees.
inline constexpr char MarketChannel[] = "vostrel_market";
// Subscribes a connection to the public channel and to the secret channel of the participant
// whose trader's session credential is the parameter, where the changes that concern the
// participant alone are announced.
inline constexpr char TraderSubscription[] = "CALL pkg_avtor.live_listen($1, NULL)";

// What one notification of the exchange says: which participants' own panes changed and
// whether the public market did. Routing data only; the rows themselves are read anew.
struct MarketChange
{
    QSet<int> banks;     // participants whose own bids, offers to them or deals changed
    QString kinds;       // letters of the kinds of rows changed: R, T, B, I
    bool market = false; // published preliminary bids or deal information changed
    bool all = false;    // tables emptied, or a payload that could not be read

    // Parses a payload; anything unreadable counts as a change for everybody.
    static MarketChange parse(const QByteArray& payload);

    // Whether a board of this participant shows anything that changed.
    bool concernsBoard(int bank) const { return all || market || banks.contains(bank); }
    // Whether the participant's own bids, offers to it or deals changed.
    bool concernsOwn(int bank) const { return all || banks.contains(bank); }
};

} // namespace live
