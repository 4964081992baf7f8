#pragma once

#include "db/Session.h"
#include "db/SqlText.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace db {

enum class ParamType { Integer, Float, Text, Date };
enum class ParamDir { In, Out, InOut };

// Kind of a result column, from the server's column type.
enum class FieldKind { Integer, Number, Text, Date, DateTime, Time, Boolean, Other };

class ResultSet;

// A statement on the session: a SELECT with :NAME binds, or a call block
// "begin", "PKG.PROC(:P_A, :P_B);", "end;" that runs as CALL with its outputs read back by
// name. A name used twice is one parameter with one value. Values always travel as binds.
// Opening materialises the whole result once; cells are converted to QVariant on demand.
// A statement keeps a guarded reference to its session: when the session is deleted, the
// statement refuses to run (DbError) instead of reaching a deleted one.
class Statement : public QObject
{
    Q_OBJECT
public:
    explicit Statement(Session* session, QObject* parent = nullptr);
    Statement(Session* session, const QString& sql, QObject* parent = nullptr);
    ~Statement() override;

    void setSql(const QString& sql);
    void setSql(const QStringList& lines) { setSql(lines.join(QLatin1Char('\n'))); }
    QString sql() const { return m_sql; }
    // The text sent to the server ($n placeholders, CALL for blocks).
    QString serverSql() const;
    // What run() hands to the session with the current parameter values: the server text
    // and one value per $n. Outputs are sent as NULL, whatever value they hold.
    Request request() const;
    // A bid action: acts at most once, and after a lost answer its outcome is asked for
    // (see Request::exactlyOnce).
    void setExactlyOnce(bool exactlyOnce) { m_exactlyOnce = exactlyOnce; }

    // Declares a parameter's type and direction; undeclared names found in the text are
    // text inputs. Values of declared parameters survive close().
    void declareParam(const QString& name, ParamType type, ParamDir dir = ParamDir::In);
    // Sets an input; a null QVariant sends NULL.
    void setParam(const QString& name, const QVariant& value);
    // An input as set, or an output after execute(). Case-insensitive name.
    QVariant param(const QString& name) const;
    QStringList paramNames() const;

    // Runs a SELECT and keeps its rows; the current row becomes the first. On failure the
    // statement stays closed and DbError is thrown.
    void open();
    // Opens SELECTs of one session in one round trip and one transaction, in order, as
    // open() one after another would leave them: each that ran is open with its rows, the
    // first that fails is closed and its DbError thrown, the ones after it stay as they were.
    static void openAll(const QList<Statement*>& statements);
    // Runs a block or a statement that returns no rows kept for display; outputs of a call
    // block are available through param(). Throws DbError.
    void execute();
    // Forgets the rows; outputs stay readable.
    void close();

    bool isActive() const;
    int rowCount() const;
    int columnCount() const;
    QString columnName(int column) const;       // lower case, as the server names it
    int columnIndex(const QString& name) const; // case-insensitive; -1 when absent
    FieldKind columnKind(int column) const;
    QVariant value(int row, int column) const; // null QVariant for SQL NULL
    bool isNull(int row, int column) const;

    // The current record (the row that grids and actions work on).
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    // Field of the current row by name; throws DbError if the field does not exist.
    QVariant field(const QString& name) const;

    // The session the statement runs on; null when it never had one or it was deleted.
    Session* session() const { return m_session.data(); }

signals:
    // Emitted after open() succeeded and after close() of an active statement.
    void activeChanged(bool active);
    void currentRowChanged(int row);

private:
    struct Param
    {
        QString name; // upper case
        ParamType type = ParamType::Text;
        ParamDir dir = ParamDir::In;
        bool declared = false;
        QVariant value;
    };
    Param* findParam(const QString& name);
    const Param* findParam(const QString& name) const;
    Param& paramNamed(const QString& name); // found, or added undeclared
    void parse();
    std::shared_ptr<ResultSet> run();

    QPointer<Session> m_session;
    QString m_sql;
    QList<Param> m_params;
    bool m_parsed = false;
    bool m_exactlyOnce = false;
    // The text translated once per setSql(); more than one server statement is refused.
    QList<ServerStatement> m_server;
    std::shared_ptr<ResultSet> m_result;
    int m_currentRow = -1;
};

} // namespace db
