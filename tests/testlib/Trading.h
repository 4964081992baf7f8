#pragma once

#include <QList>

namespace testlib {

// One rule that the books of the market obey whatever the calls did: a query that counts the
// rows breaking it (0 when it holds).
struct TradingInvariant
{
    const char* what;
    const char* violations;
};

// The rules of the trading tables that hold after any sequence of bid actions, concurrent
// or not, lost answers and failovers included: fills add up to the deals, nothing negative
// or overfilled, every deal priced and tied to a preliminary bid and one of its offers, each
// offer accepted at most once, every offer on an existing bid.
const QList<TradingInvariant>& TradingInvariants();

} // namespace testlib
