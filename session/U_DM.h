#pragma once

#include "db/Session.h"

#include <QObject>
#include <QString>

// Process-wide values that every window shares; alive for the whole run.
struct TSessionContext
{
    int UserCode = 0;
    int ClientCode = 0;
    int SessionId = 0;
    QString OperDay = QStringLiteral("12.08.2019");
    int AppVersion = 5;
};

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
