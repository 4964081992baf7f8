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
    QStringList callArgs; // for a call: the bind name of each argument, by position
};

// Translates the terminal's statement texts for PostgreSQL, in one place:
// - ":NAME" binds become "$n"; a name used twice keeps one number;
// - a block "begin", "PKG.PROC(:P_A, :P_B);", "end;" becomes "CALL PKG.PROC($1, $2)";
// - a block of several statements becomes those statements, run in one transaction;
//   a COMMIT inside the block is the transaction's own commit.
// Literals, quoted identifiers, comments and "::" casts are left alone.
QList<ServerStatement> TranslateSql(const QString& sql);

// Names of the binds in a text, in order of first appearance (upper case).
QStringList BindNames(const QString& sql);

} // namespace db
