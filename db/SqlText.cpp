/*
 * Cuts SQL text into plain runs and protected runs (literals, quoted identifiers, comments) with
 * one scanner, and builds bind numbering and statement splitting on top of it as visitors. The
 * whole text is first tried as a begin/end block; if it is not one, it becomes a single statement.
 * A block body is split, and each piece is classified as a call or as ordinary SQL before its
 * binds are numbered, so numbering restarts at $1 in every piece.
 */
#include "db/SqlText.h"

#include <QRegularExpression>

namespace db {

namespace {

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// A dollar sign may continue a name but not start one, so :A$B is read as one bind.
bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Calls visit(kind, begin, end) over the text: kind 0 = plain SQL, 1 = literal, quoted
// identifier or comment (left untouched).
template <class Visit>
void scan(const QString& s, Visit visit)
{
    // The runs are handed out in order without gaps or overlaps, so a visitor that copies each of
    // them rebuilds the input exactly.
    int i = 0;
    int plainStart = 0;
    const int n = s.size();
    auto flushPlain = [&](int end) {
        if (end > plainStart)
            visit(0, plainStart, end);
    };
    while (i < n) {
        const QChar c = s[i];
        int skipEnd = -1;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            while (j < n) {
                if (s[j] == c) {
                    // A doubled quote is an escaped one: in 'it''s' the scan jumps over both inner
                    // quotes and the literal ends at the last one.
                    if (j + 1 < n && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // An unterminated literal leaves j at n, so the end is capped there and the rest of
            // the text counts as quoted.
            skipEnd = qMin(j + 1, n);
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            const int j = s.indexOf(QLatin1Char('\n'), i);
            skipEnd = j < 0 ? n : j;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const int j = s.indexOf(QLatin1String("*/"), i + 2);
            skipEnd = j < 0 ? n : j + 2;
        }
        if (skipEnd >= 0) {
            flushPlain(i);
            visit(1, i, skipEnd);
            i = skipEnd;
            plainStart = i;
        } else {
            ++i;
        }
    }
    flushPlain(n);
}

// Replaces binds by $n in one statement.
ServerStatement numberBinds(const QString& sql)
{
    ServerStatement out;
    scan(sql, [&](int kind, int begin, int end) {
        if (kind == 1) {
            out.text += QStringView(sql).mid(begin, end - begin);
            return;
        }
        int i = begin;
        while (i < end) {
            const QChar c = sql[i];
            // Both colons are consumed together; taken singly, the second one in x::int would
            // start a bind named INT.
            if (c == QLatin1Char(':') && i + 1 < end && sql[i + 1] == QLatin1Char(':')) {
                out.text += QLatin1String("::");
                i += 2;
                continue;
            }
            // A colon right after a name or digit is no bind, so the slice arr[1:n] keeps its :n.
            // The check looks at the whole text, not just the current run.
            const bool prevIdent = i > 0 && isIdentChar(sql[i - 1]);
            if (c == QLatin1Char(':') && !prevIdent && i + 1 < end && isIdentStart(sql[i + 1])) {
                int j = i + 1;
                while (j < end && isIdentChar(sql[j]))
                    ++j;
                const QString name = sql.mid(i + 1, j - i - 1).toUpper();
                // Names are compared in upper case: ":a + :B + :A" becomes "$1 + $2 + $1" with
                // binds A and B.
                int index = out.binds.indexOf(name);
                if (index < 0) {
                    out.binds << name;
                    index = out.binds.size() - 1;
                }
                out.text += QLatin1Char('$') + QString::number(index + 1);
                i = j;
                continue;
            }
            out.text += c;
            ++i;
        }
    });
    return out;
}

// Splits a block body at semicolons outside literals and comments.
QStringList splitStatements(const QString& body)
{
    QStringList parts;
    QString current;
    scan(body, [&](int kind, int begin, int end) {
        if (kind == 1) {
            current += QStringView(body).mid(begin, end - begin);
            return;
        }
        for (int i = begin; i < end; ++i) {
            if (body[i] == QLatin1Char(';')) {
                parts << current;
                current.clear();
            } else {
                current += body[i];
            }
        }
    });
    // The text after the last semicolon is a piece too; for "a; b;" it is empty and the filter
    // below drops it.
    parts << current;
    QStringList result;
    for (const QString& p : parts)
        if (!p.trimmed().isEmpty())
            result << p.trimmed();
    return result;
}

} // namespace

QList<ServerStatement> TranslateSql(const QString& sql)
{
    // The lazy body must be followed by an end that closes the text, so the END of an inner CASE
    // expression stays in the body.
    static const QRegularExpression block(QStringLiteral("^\\s*begin\\s+(.*?)\\s*end\\s*;?\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression call(
        QStringLiteral("^([A-Za-z_][A-Za-z0-9_$]*(?:\\.[A-Za-z_][A-Za-z0-9_$]*)*)\\s*(?:\\((.*)\\))?$"),
        QRegularExpression::DotMatchesEverythingOption);
    // Bare words such as rollback also fit the call pattern; this list keeps them from being
    // turned into CALL.
    static const QRegularExpression keyword(
        QStringLiteral("^(select|insert|update|delete|with|commit|rollback|null|call)\\b"),
        QRegularExpression::CaseInsensitiveOption);

    const QRegularExpressionMatch m = block.match(sql);
    if (!m.hasMatch())
        return {numberBinds(sql)};

    QList<ServerStatement> out;
    const QStringList statements = splitStatements(m.captured(1));
    for (const QString& statement : statements) {
        const QString lower = statement.toLower();
        // A block holding nothing else yields an empty list, which Statement refuses because it
        // needs exactly one server statement.
        if (lower == QLatin1String("commit") || lower == QLatin1String("null"))
            continue;
        const QRegularExpressionMatch c = call.match(statement);
        if (c.hasMatch() && !keyword.match(statement).hasMatch()) {
            // Without parentheses the second capture is empty, so "PKG.RUN" becomes "CALL
            // PKG.RUN()".
            ServerStatement s = numberBinds(QStringLiteral("CALL ") + c.captured(1) + QLatin1Char('(') + c.captured(2)
                                            + QLatin1Char(')'));
            s.isCall = true;
            out << s;
        } else {
            out << numberBinds(statement);
        }
    }
    return out;
}

} // namespace db
