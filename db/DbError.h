#pragma once

#include <QString>
#include <stdexcept>

namespace db {

// A database failure carrying the server's own text. Handlers that do not catch it let it
// reach the central error reporter, which shows message() unchanged.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString& message, const QString& sqlState = QString(), bool connectionLost = false)
        : std::runtime_error(message.toStdString()), m_message(message), m_sqlState(sqlState),
          m_connectionLost(connectionLost)
    {}

    const QString& message() const { return m_message; }
    // Five-character SQLSTATE of the server error, empty for client-side failures.
    const QString& sqlState() const { return m_sqlState; }
    // The statement failed because the connection to the server is gone (or could not be
    // made again); message() is then the driver's own text.
    bool connectionLost() const { return m_connectionLost; }

private:
    QString m_message;
    QString m_sqlState;
    bool m_connectionLost = false;
};

} // namespace db
