#pragma once

#include "server/TerminalCalls.h"

#include <QString>
#include <QVariantList>
#include <memory>

namespace db {
class Session;
}

namespace testlib {

class TestDb;

// A trader logged in on a terminal session of their own, with the server session that the
// terminal's main window opens (GOIN): what trading calls need.
struct Trader
{
    std::unique_ptr<db::Session> session;
    int code = 0; // the trader's user code
};

// Connects a new terminal session to db's database, logs login in and opens the server session.
Trader LogInTrader(TestDb& db, const QString& login);

// One of the terminal's calls on the trader's session, its inputs in the call's order; the
// success message. Throws std::runtime_error when the exchange refuses.
QString Act(Trader& trader, const server::CallSpec& call, const QVariantList& inputs);

// The number a success message names first ("... № 123 ..."), 0 when none.
qlonglong FirstNumber(const QString& message);

} // namespace testlib
