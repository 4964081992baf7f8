#include "session/U_DM.h"

TSessionContext SessionContext;
TFrmDM* FrmDM = nullptr;

TFrmDM::TFrmDM(QObject* parent) : QObject(parent), Sess(new db::Session(this))
{
    setObjectName(QStringLiteral("FrmDM"));
    Sess->setObjectName(QStringLiteral("Sess"));
    DataModuleCreate();
}

void TFrmDM::DataModuleCreate()
{
    // A new data module never starts connected.
    Sess->close();
}
