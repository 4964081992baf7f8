#include "server/ServerCall.h"

#include "db/Statement.h"
#include "session/U_DM.h"

#include <QDate>
#include <QStringList>

namespace server {

QString CallBlockText(const QString& callLine)
{
    return QStringList{QStringLiteral("begin"), callLine, QStringLiteral("end;")}.join(QLatin1Char('\n'));
}

db::Statement* NewStatement(QObject* owner, const char* name, const QString& sql)
{
    auto* statement = new db::Statement(FrmDM ? FrmDM->Sess : nullptr, sql, owner);
    statement->setObjectName(QLatin1String(name));
    return statement;
}

db::Statement* NewCallBlock(QObject* owner, const char* name, const QString& callLine)
{
    return NewStatement(owner, name, CallBlockText(callLine));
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
    return day.toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace server
