#pragma once

#include <QString>

class QDate;

namespace db {
class Statement;
}

// Conventions of the exchange server's calls, shared by every window.
namespace server {

// The block that calls one procedure: "begin", the call line, "end;".
QString CallBlockText(const QString& callLine);

// Declares the result pair of a call: P_ERRCODE (number) and P_ERRMESS (text), outputs.
void DeclareResultPair(db::Statement* call);

// The result pair after a call: 0 = done, anything else = refused; the server's message,
// empty when it sent none.
struct ResultPair
{
    int code = 0;
    QString message;
    bool done() const { return code == 0; }
};
ResultPair ReadResultPair(const db::Statement& call);

// A day as the server's calls take it: "dd.mm.yyyy".
QString DayText(const QDate& day);

} // namespace server
