/*
 * Holds the form that server calls share: the block text, the result outputs and days as text.
 * Declare the result pair before the statement runs and read it afterwards; both steps rely on the
 * same two parameter names.
 */
#include "server/ServerCall.h"

#include "db/Statement.h"

#include <QDate>
#include <QStringList>

namespace server {

QString CallBlockText(const QString& callLine)
{
    return QStringList{QStringLiteral("begin"), callLine, QStringLiteral("end;")}.join(QLatin1Char('\n'));
}

void DeclareResultPair(db::Statement* call)
{
    call->declareParam(QStringLiteral("P_ERRCODE"), db::ParamType::Integer, db::ParamDir::Out);
    call->declareParam(QStringLiteral("P_ERRMESS"), db::ParamType::Text, db::ParamDir::Out);
}

ResultPair ReadResultPair(const db::Statement& call)
{
    ResultPair pair;
    pair.code = call.param(QStringLiteral("P_ERRCODE")).toInt();
    pair.message = call.param(QStringLiteral("P_ERRMESS")).toString();
    return pair;
}

QString DayText(const QDate& day)
{
    // An invalid day gives an empty text.
    return day.toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace server
