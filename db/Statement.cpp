/*
 * Translates a statement's text when it is set, turns the current parameter values into a request
 * when it is run, and wraps the libpq result in a shared object that the row accessors read from.
 * Parameters are kept apart from the rows, so closing drops the rows while inputs and call outputs
 * remain. Since the request is built at run time, values have to be set before opening or
 * executing. Opening several statements together uses the same request building but stores the
 * results only after the session call has ended.
 */
#include "db/Statement.h"

#include "db/DbError.h"
#include "db/SqlText.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QTime>
#include <vector>

namespace db {

namespace {

// Type OIDs of the server's built-in types (pg_type.h).
enum : Oid {
    BoolOid = 16,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    TextOid = 25,
    OidOid = 26,
    Float4Oid = 700,
    Float8Oid = 701,
    BpcharOid = 1042,
    VarcharOid = 1043,
    DateOid = 1082,
    TimeOid = 1083,
    TimestampOid = 1114,
    TimestamptzOid = 1184,
    NumericOid = 1700
};

// A type not listed becomes Other, and convert then returns the cell as the text the server sent.
FieldKind kindOf(Oid type)
{
    switch (type) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        return FieldKind::Integer;
    case Float4Oid:
    case Float8Oid:
    case NumericOid:
        return FieldKind::Number;
    case TextOid:
    case BpcharOid:
    case VarcharOid:
        return FieldKind::Text;
    case DateOid:
        return FieldKind::Date;
    case TimestampOid:
    case TimestamptzOid:
        return FieldKind::DateTime;
    case TimeOid:
        return FieldKind::Time;
    case BoolOid:
        return FieldKind::Boolean;
    default:
        return FieldKind::Other;
    }
}

// Digits at text[from, from + count) as a number; -1 when any is not a digit.
int digits(const char* text, int length, int from, int count)
{
    if (from + count > length)
        return -1;
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The server sends ISO dates and times (datestyle ISO); parsing them by hand is an order of
// magnitude faster than QDateTime's format parser, which matters for large results.
QDate isoDate(const char* text, int length)
{
    // The length test comes first because the separators are read by position. Text of another
    // shape, such as "infinity", goes to Qt's parser and ends as an invalid date.
    if (length < 10 || text[4] != '-' || text[7] != '-')
        return QDate::fromString(QLatin1String(text, length), Qt::ISODate);
    return QDate(digits(text, length, 0, 4), digits(text, length, 5, 2), digits(text, length, 8, 2));
}

QTime isoTime(const char* text, int length)
{
    // Characters after the eighth are ignored, so "10:20:30.25" gives 10:20:30. Any other shape
    // gives an invalid time.
    if (length < 8 || text[2] != ':' || text[5] != ':')
        return QTime();
    return QTime(digits(text, length, 0, 2), digits(text, length, 3, 2), digits(text, length, 6, 2));
}

QVariant convert(const char* text, int length, FieldKind kind)
{
    switch (kind) {
    case FieldKind::Integer:
        // The byte array only borrows the cell's bytes for the conversion, which saves a copy per
        // number.
        return QVariant(QByteArray::fromRawData(text, length).toLongLong());
    case FieldKind::Number:
        return QVariant(QByteArray::fromRawData(text, length).toDouble());
    case FieldKind::Date:
        return QVariant(isoDate(text, length));
    case FieldKind::DateTime:
        // "2026-12-16 10:20:30[.fraction][+zz]"; fractions and the zone of timestamptz are
        // dropped, which keeps the server's wall-clock time to the second.
        if (length < 19)
            return QVariant(QDateTime(isoDate(text, length), QTime(0, 0)));
        // Offset 11 skips the ten date characters and the separator; the length of at least 19
        // leaves the eight characters isoTime needs.
        return QVariant(QDateTime(isoDate(text, 10), isoTime(text + 11, length - 11)));
    case FieldKind::Time:
        return QVariant(isoTime(text, length));
    case FieldKind::Boolean:
        return QVariant(text[0] == 't');
    default:
        return QVariant(QString::fromUtf8(text, length));
    }
}

// The declared type decides the format. Null values are not expected here, since request() sends
// them as NULL without calling this.
QByteArray paramText(const QVariant& v, ParamType type)
{
    switch (type) {
    case ParamType::Integer:
        return QByteArray::number(v.toLongLong());
    case ParamType::Float:
        // The shortest form that reads back as the same double is sent, so 0.1 travels as "0.1"
        // and not as a long expansion.
        return QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case ParamType::Date:
        return v.toDate().toString(Qt::ISODate).toLatin1();
    case ParamType::Text:
        break;
    }
    // Undeclared parameters have type Text, so the variant's own type is looked at: a double or a
    // date set on one is written just as if it had been declared.
    if (v.typeId() == QMetaType::Double)
        return QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(Qt::ISODate).toLatin1();
    return v.toString().toUtf8();
}

} // namespace

// A materialised result: the libpq result itself, its column names and kinds. Cells are
// converted when read, so opening costs no more than fetching the rows.
class ResultSet
{
public:
    // Takes ownership of the libpq result, which must stay alive as long as cells are read because
    // they are converted from its memory.
    explicit ResultSet(PGresult* r) : result(r)
    {
        rows = PQntuples(r);
        const int columns = PQnfields(r);
        names.reserve(columns);
        kinds.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            // Names are stored in lower case, and columnIndex lowers its argument, which makes the
            // lookup case-insensitive.
            const QString name = QString::fromUtf8(PQfname(r, c)).toLower();
            names << name;
            kinds << kindOf(PQftype(r, c));
            // With duplicate names the first column wins: for "select a.id, b.id" the name id
            // means column 0, and the other is reachable by number only.
            if (!index.contains(name))
                index.insert(name, c);
        }
    }
    ~ResultSet() { PQclear(result); }
    // A copy would clear the same libpq result twice, so sharing goes through shared_ptr.
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    QVariant value(int row, int column) const
    {
        // The range tests must precede the libpq call. A position outside the result reads as
        // null, just like SQL NULL.
        if (row < 0 || row >= rows || column < 0 || column >= names.size() || PQgetisnull(result, row, column))
            return QVariant();
        return convert(PQgetvalue(result, row, column), PQgetlength(result, row, column), kinds[column]);
    }

    PGresult* result;
    int rows = 0;
    QStringList names;
    QList<FieldKind> kinds;
    QHash<QString, int> index;
};

Statement::Statement(Session* session, QObject* parent) : QObject(parent), m_session(session)
{}

Statement::Statement(Session* session, const QString& sql, QObject* parent) : QObject(parent), m_session(session)
{
    setSql(sql);
}

Statement::~Statement() = default;

// The rows belong to the old text, so they are dropped first. Parameters already known keep their
// type and value, because parsing only adds missing names.
void Statement::setSql(const QString& sql)
{
    close();
    m_sql = sql;
    m_parsed = false;
    parse();
}

void Statement::parse()
{
    if (m_parsed)
        return;
    m_parsed = true;
    m_server = TranslateSql(m_sql);
    // Registering the binds here lets paramNames() list them before anyone declares or sets them.
    for (const ServerStatement& statement : std::as_const(m_server))
        for (const QString& name : statement.binds)
            paramNamed(name);
}

QString Statement::serverSql() const
{
    QStringList texts;
    for (const ServerStatement& s : m_server)
        texts << s.text;
    return texts.join(QStringLiteral(";\n"));
}

// Unless the text gave exactly one server statement the request comes back empty; run() checks
// this beforehand and throws instead.
Request Statement::request() const
{
    Request request;
    if (m_server.size() != 1)
        return request;
    const ServerStatement& statement = m_server.first();
    request.name = objectName();
    request.text = statement.text.toUtf8();
    request.exactlyOnce = m_exactlyOnce;
    request.values.reserve(statement.binds.size());
    // Values follow the order of the binds, so the first value belongs to $1. An InOut parameter
    // is sent with its value.
    for (const QString& bind : statement.binds) {
        const Param* p = findParam(bind);
        if (!p || p->value.isNull() || p->dir == ParamDir::Out)
            request.values.emplace_back(std::nullopt);
        else
            request.values.emplace_back(paramText(p->value, p->type));
    }
    return request;
}

// The pointer leads into the parameter list and is good only until a parameter is added.
Statement::Param* Statement::findParam(const QString& name)
{
    const QString upper = name.toUpper();
    for (Param& p : m_params)
        if (p.name == upper)
            return &p;
    return nullptr;
}

const Statement::Param* Statement::findParam(const QString& name) const
{
    return const_cast<Statement*>(this)->findParam(name);
}

// Adding can move the list's elements, so the returned reference must not be held across another
// call that may add a name.
Statement::Param& Statement::paramNamed(const QString& name)
{
    if (Param* p = findParam(name))
        return *p;
    Param p;
    p.name = name.toUpper();
    m_params << p;
    return m_params.last();
}

// Works before or after the text is set, and leaves the value alone. The declared flag makes run()
// convert a call output to this type.
void Statement::declareParam(const QString& name, ParamType type, ParamDir dir)
{
    Param& p = paramNamed(name);
    p.type = type;
    p.dir = dir;
    p.declared = true;
}

void Statement::setParam(const QString& name, const QVariant& value)
{
    paramNamed(name).value = value;
}

QVariant Statement::param(const QString& name) const
{
    const Param* p = findParam(name);
    return p ? p->value : QVariant();
}

QStringList Statement::paramNames() const
{
    QStringList names;
    for (const Param& p : m_params)
        names << p.name;
    return names;
}

// Shared by open() and execute(). It checks the session and the statement count before anything is
// sent, then copies call outputs into the parameters.
std::shared_ptr<ResultSet> Statement::run()
{
    if (!m_session)
        throw DbError(QStringLiteral("Нет сеанса связи с сервером БД"));
    if (m_server.size() != 1)
        throw DbError(QStringLiteral("Запрос должен состоять из одного оператора"));

    auto rs = std::make_shared<ResultSet>(m_session->execute(request()).release());
    if (m_server.first().isCall && rs->rows > 0) {
        // Output arguments come back as one row whose columns carry their names.
        for (int c = 0; c < rs->names.size(); ++c) {
            // Columns that match no parameter are skipped; they can still be read from the
            // returned result.
            if (Param* p = findParam(rs->names[c])) {
                QVariant v = rs->value(0, c);
                // NULL stays null instead of turning into 0 or an empty string. A NUMERIC output
                // is read as a double, so 5.0 for an Integer parameter is stored as the whole
                // number 5.
                if (!v.isNull() && p->declared) {
                    if (p->type == ParamType::Integer)
                        v = QVariant(qlonglong(qRound64(v.toDouble())));
                    else if (p->type == ParamType::Float)
                        v = QVariant(v.toDouble());
                    else if (p->type == ParamType::Text)
                        v = QVariant(v.toString());
                }
                p->value = v;
            }
        }
    }
    return rs;
}

void Statement::open()
{
    // Closing before the run means that a failure cannot leave the previous rows on show.
    close();
    std::shared_ptr<ResultSet> rs = run();
    // A statement without a row set, such as an UPDATE without RETURNING, ends here; a SELECT that
    // finds no rows passes.
    if (!rs || PQresultStatus(rs->result) != PGRES_TUPLES_OK)
        throw DbError(QStringLiteral("Запрос не вернул набор данных"));
    m_result = rs;
    // An empty result has no current row, hence -1. Rows and position are set before the signals,
    // so slots already see the new state.
    m_currentRow = rs->rows > 0 ? 0 : -1;
    emit activeChanged(true);
    emit currentRowChanged(m_currentRow);
}

void Statement::openAll(const QList<Statement*>& statements)
{
    if (statements.isEmpty())
        return;
    Session* session = statements.front()->m_session.data();
    std::vector<Request> requests;
    for (Statement* statement : statements) {
        // All statements must share the first one's session. Calls are excluded because their
        // outputs are copied back in run(), which the batch does not go through.
        if (!session || statement->m_session.data() != session || statement->m_server.size() != 1
            || statement->m_server.first().isCall) {
            // Not for one round trip (the session's checks tell what is wrong): one by one.
            for (Statement* each : statements)
                each->open();
            return;
        }
        requests.push_back(statement->request());
    }
    // The rows are handed over once the call is over, as open() does: whatever the signals
    // start may use the session again.
    std::vector<std::shared_ptr<ResultSet>> ready;
    // Runs after success and after failure alike, pairing the i-th result with the i-th statement.
    const auto handOver = [&] {
        for (size_t i = 0; i < ready.size(); ++i) {
            Statement* statement = statements[qsizetype(i)];
            // Old rows are dropped only now, so a statement the batch never reached keeps what it
            // had.
            statement->close();
            statement->m_result = ready[i];
            statement->m_currentRow = ready[i]->rows > 0 ? 0 : -1;
            emit statement->activeChanged(true);
            emit statement->currentRowChanged(statement->m_currentRow);
        }
    };
    try {
        session->executeAll(requests, [&](size_t, PgResult result) {
            auto rs = std::make_shared<ResultSet>(result.release());
            // Throwing before the push keeps the size of ready equal to the index of the failing
            // statement.
            if (PQresultStatus(rs->result) != PGRES_TUPLES_OK)
                throw DbError(QStringLiteral("Запрос не вернул набор данных"));
            ready.push_back(std::move(rs));
        });
    } catch (...) {
        handOver();
        // If the second of three fails, ready holds one result: statement 0 is opened, statement 1
        // is closed and statement 2 is untouched. The size test covers an error raised after all
        // results had arrived, when none is left to close.
        if (ready.size() < size_t(statements.size()))
            statements[qsizetype(ready.size())]->close();
        throw;
    }
    handOver();
}

// The result is dropped at once; call outputs survive because run() has already stored them in the
// parameters.
void Statement::execute()
{
    close();
    run();
}

void Statement::close()
{
    // Closing twice is harmless and emits nothing the second time.
    if (!m_result)
        return;
    // The state is cleared before the signal, so a slot that asks finds the statement inactive. No
    // currentRowChanged is emitted for the move to -1.
    m_result.reset();
    m_currentRow = -1;
    emit activeChanged(false);
}

bool Statement::isActive() const
{
    return bool(m_result);
}

int Statement::rowCount() const
{
    return m_result ? m_result->rows : 0;
}

int Statement::columnCount() const
{
    return m_result ? int(m_result->names.size()) : 0;
}

QString Statement::columnName(int column) const
{
    return m_result ? m_result->names.value(column) : QString();
}

int Statement::columnIndex(const QString& name) const
{
    return m_result ? m_result->index.value(name.toLower(), -1) : -1;
}

FieldKind Statement::columnKind(int column) const
{
    return m_result ? m_result->kinds.value(column, FieldKind::Other) : FieldKind::Other;
}

QVariant Statement::value(int row, int column) const
{
    return m_result ? m_result->value(row, column) : QVariant();
}

// Unlike value(), this converts nothing. A closed statement or a position outside the rows counts
// as null.
bool Statement::isNull(int row, int column) const
{
    if (!m_result || row < 0 || row >= m_result->rows || column < 0 || column >= m_result->names.size())
        return true;
    return PQgetisnull(m_result->result, row, column);
}

void Statement::setCurrentRow(int row)
{
    // Setting the row it already has emits nothing, so views that echo the change back do not
    // loop.
    if (!m_result || row < 0 || row >= m_result->rows || row == m_currentRow)
        return;
    m_currentRow = row;
    emit currentRowChanged(row);
}

QVariant Statement::field(const QString& name) const
{
    const int column = columnIndex(name);
    // A closed statement has no columns, so it throws here as well. An open one without rows
    // passes, and row -1 then gives a null value.
    if (column < 0)
        throw DbError(QStringLiteral("Поле '%1' не найдено").arg(name.toUpper()));
    return value(m_currentRow, column);
}

} // namespace db
