#pragma once

#include "db/Statement.h"

#include <QList>
#include <QString>

// The procedure calls of the terminal, each declared once: its call line, its parameters and
// whether it must act at most once. The windows make their statements from these, and so
// does the load benchmark, so both send the same text with the same binds.
namespace server {

struct CallParam
{
    QString name;
    db::ParamType type;
    db::ParamDir dir;
};

struct CallSpec
{
    QString line; // "PKG.PROC(:P_A, :P_B);"
    QList<CallParam> params;
    bool exactlyOnce = false; // a bid action (db::Request::exactlyOnce)
};

const CallSpec& LoginCall();      // PKG_AVTOR.LOGIN
const CallSpec& AppVerCall();     // PKG_AVTOR.APP_VER
const CallSpec& SessionKeyCall(); // PKG_AVTOR.SESSION_KEY
const CallSpec& GoinCall();       // PKG_AVTOR.GOIN
const CallSpec& AboutUserCall();  // PKG_AVTOR.ABOUT_USER, the status refresh
const CallSpec& GooutCall();      // PKG_AVTOR.GOOUT
const CallSpec& NewZayCall();     // PKG_ACCEPT.NEW_ZAY
const CallSpec& SnyatZayCall();   // PKG_ACCEPT.SNYAT_ZAY
const CallSpec& PublicZayCall();  // PKG_ACCEPT.PUBLIC_ZAY
const CallSpec& GoDealCall();     // PKG_ACCEPT.GO_DEAL

// Gives a statement the call's block text, parameter declarations and exactly-once flag.
void PrepareCall(db::Statement* statement, const CallSpec& call);

} // namespace server
