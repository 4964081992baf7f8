/*
 * Keeps the database session of the data module in use and binds new statements to it. Building a
 * TFrmDM creates the session, sets its limits and attaches the busy overlay. NewCallBlock and
 * NewCall both go through NewStatement, which asks for the session at that moment, so a window
 * should create its statements after FrmDM is set.
 */
#include "session/U_DM.h"

#include "app/BusyWait.h"
#include "app/Settings.h"
#include "db/Statement.h"
#include "server/ServerCall.h"
#include "server/TerminalCalls.h"

TSessionContext SessionContext;
TFrmDM* FrmDM = nullptr;

TFrmDM::TFrmDM(QObject* parent) : QObject(parent), Sess(new db::Session(this))
{
    setObjectName(QStringLiteral("FrmDM"));
    Sess->setObjectName(QStringLiteral("Sess"));
    // The deployment value is in seconds, hence the factor: 30 is passed on as 30000.
    Sess->setCallTimeout(Deployment().callTimeoutSeconds * 1000);
    // Input to the terminal's windows waits while a call is in flight; the busy overlay.
    new TBusyWait(Sess, this);
    DataModuleCreate();
}

void TFrmDM::DataModuleCreate()
{
    // A new data module never starts connected.
    Sess->close();
}

db::Session* CurrentSession()
{
    return FrmDM ? FrmDM->Sess : nullptr;
}

db::Statement* NewStatement(QObject* owner, const char* name, const QString& sql)
{
    auto* statement = new db::Statement(CurrentSession(), sql, owner);
    statement->setObjectName(QLatin1String(name));
    return statement;
}

db::Statement* NewCallBlock(QObject* owner, const char* name, const QString& callLine)
{
    return NewStatement(owner, name, server::CallBlockText(callLine));
}

db::Statement* NewCall(QObject* owner, const char* name, const server::CallSpec& call)
{
    db::Statement* statement = NewStatement(owner, name);
    server::PrepareCall(statement, call);
    return statement;
}
