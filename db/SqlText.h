#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace db {

// One statement as sent to the server: $n placeholders and the bind name behind each $n.
struct ServerStatement
{
    QString text;
    QStringList binds;   // upper-case parameter name per $n (index 0 = $1)
    bool isCall = false; // a procedure call; its output arguments come back as one row
};

// Translates the terminal's statement texts for PostgreSQL, in one place:
// - ":NAME" binds become "$n"; a name used twice keeps one number;
// - a block "begin", "PKG.PROC(:P_A, :P_B);", "end;" becomes "CALL PKG.PROC($1, $2)";
// - a COMMIT inside a block is dropped: every statement commits on its own;
// - a block of several statements becomes those statements (the statement layer refuses
//   to run more than one).
// Literals, quoted identifiers, comments and "::" casts are left alone.
QList<ServerStatement> TranslateSql(const QString& sql);

} // namespace db
