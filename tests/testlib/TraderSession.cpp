/*
 * Puts a trader on the exchange for a test and runs calls in their name. The login yields the
 * session and user code that later calls need, so it comes first. A refusal surfaces as an
 * exception, and a success message can be searched for the number it names.
 */
#include "testlib/TraderSession.h"

#include "db/Session.h"
#include "db/Statement.h"
#include "session/U_DM.h"
#include "testlib/TestDb.h"

#include <QRegularExpression>
#include <stdexcept>

namespace testlib {

Trader LogInTrader(TestDb& db, const QString& login)
{
    Trader t{std::make_unique<db::Session>(), 0};
    t.session->setSslMode(QStringLiteral("disable"));
    t.session->setConnectString(db.terminalConnectString());
    t.session->connect();
    db.logIn(t.session.get(), login);
    // Copied at once because SessionContext is shared by the whole process: the next trader's
    // login overwrites it, while this copy stays with its session.
    t.code = SessionContext.UserCode;
    db::Statement goin(t.session.get());
    server::PrepareCall(&goin, server::GoinCall());
    goin.setParam(QStringLiteral("P_USERCODE"), t.code);
    goin.execute();
    return t;
}

QString Act(Trader& trader, const server::CallSpec& call, const QVariantList& inputs)
{
    db::Statement statement(trader.session.get());
    server::PrepareCall(&statement, call);
    // Advances on input parameters only, so for In, Out, In two inputs go to the first and third;
    // an input left out arrives as an invalid QVariant.
    int i = 0;
    for (const server::CallParam& p : call.params)
        if (p.dir == db::ParamDir::In)
            statement.setParam(p.name, inputs.value(i++));
    statement.execute();
    const QString message = statement.param(QStringLiteral("P_ERRMESS")).toString();
    if (statement.param(QStringLiteral("P_ERRCODE")).toInt() != 0)
        throw std::runtime_error(call.line.toStdString() + " refused: " + message.toStdString());
    return message;
}

qlonglong FirstNumber(const QString& message)
{
    // The space is required: "№ 12, № 7" gives 12, but "№12" gives 0.
    static const QRegularExpression number(QStringLiteral("№ (\\d+)"));
    const QRegularExpressionMatch m = number.match(message);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

} // namespace testlib
