#pragma once

#include "db/Session.h"

#include <QObject>
#include <QString>

namespace db {
class Statement;
}
namespace server {
struct CallSpec;
}

// Process-wide values that every window shares; alive for the whole run.
struct TSessionContext
{
    int UserCode = 0;
    int ClientCode = 0;
    int SessionId = 0;
    QString OperDay = QStringLiteral("12.08.2019");
    int AppVersion = 5;
    // Whether the exchange counts the logged-in trader as a regulator's (its answer at the
    // end of the login); the regulator menu follows it.
    bool Regulator = false;
};

// The setting of every call's transaction that carries the trader's session credential
// (during the login: the login's own key).
inline constexpr const char* SessionCredentialSetting = "vostrel.session";

extern TSessionContext SessionContext;

// The data module: holds the one database session of the process.
class TFrmDM : public QObject
{
    Q_OBJECT
public:
    explicit TFrmDM(QObject* parent = nullptr);

    db::Session* Sess;

private:
    void DataModuleCreate();
};

// The data module in use; set by each connection attempt of the connection dialog.
extern TFrmDM* FrmDM;

// The session that windows created now bind to: the data module's in use, or none before the
// first connection attempt.
db::Session* CurrentSession();

// The one way windows create their statements: bound to CurrentSession() at creation, owned
// by owner and named for tests and accessibility tools. A statement never reaches a deleted
// session: when its data module is replaced, the statement refuses to run with a DbError.
// script/lint --rules fails when code outside the database layer, the tests and the
// benchmarks constructs a statement itself.
db::Statement* NewStatement(QObject* owner, const char* name, const QString& sql = QString());

// A statement that runs one procedure call block ("begin", callLine, "end;"), made as above.
db::Statement* NewCallBlock(QObject* owner, const char* name, const QString& callLine);

// One of the terminal's declared calls (server/TerminalCalls.h), made as above.
db::Statement* NewCall(QObject* owner, const char* name, const server::CallSpec& call);
