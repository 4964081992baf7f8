#pragma once

#include "db/Session.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>

class QSocketNotifier;
typedef struct pg_conn PGconn;

namespace live {

// A second connection of the terminal, used only for LISTEN on the market's channels. It never
// blocks the GUI thread: the connection is started with PQconnectStartParams and driven by
// QSocketNotifiers on its socket, as is everything it reads afterwards; no timer polls it and
// no thread waits on it. When the connection is lost (backend ended, server restarted,
// network down) it reconnects by itself with a growing delay and, once listening again,
// says so with resumed(): whatever was announced meanwhile is lost, so listeners catch up
// with one refresh.
//
// It connects straight to the database server with the main session's parameters. A pooler
// in transaction mode (PgBouncer's pool_mode=transaction) cannot carry it: LISTEN belongs to
// a server connection, and such a pooler hands the server connection to other clients after
// every transaction, so notifications would reach whichever client holds it, or nobody.
class Listener : public QObject
{
    Q_OBJECT
public:
    explicit Listener(QObject* parent = nullptr);
    ~Listener() override;

    // libpq parameters of the connection (those of the main session).
    void setConnectParams(const db::Session::ConnectParams& params);
    // How the connection starts listening once connected: a statement with at most one
    // parameter, whose value is read afresh at every connection (the trader's credential
    // changes with every login). By default LISTEN on the public channel alone.
    void setSubscription(const QByteArray& statement, std::function<QByteArray()> parameter = {});
    void start();
    void stop();

    bool isRunning() const { return m_running; }
    // LISTEN is in effect on a live connection.
    bool isListening() const { return m_state == State::Listening; }
    // Asked to run but not listening after a failure or a loss (the first connection
    // attempt of a start does not count): the status line shows it.
    bool isDown() const
    {
        return m_running && (m_state == State::Waiting || (m_state != State::Listening && m_listenedBefore));
    }
    // Server process id of the listening connection (0 when none): for tests and operators.
    int backendPid() const;
    // Delay before the next connection attempt, in ms (0 while connected or stopped).
    int retryDelay() const { return m_retry.isActive() ? m_retry.interval() : 0; }

    static constexpr int FirstRetryMs = 250;
    static constexpr int MaxRetryMs = 8000;
    static constexpr int ConnectTimeoutMs = 15000;

signals:
    // One notification of a channel the subscription listens on, its payload as sent.
    void notified(const QByteArray& payload);
    void listeningChanged(bool listening);
    // Listening again after a loss: changes may have been missed meanwhile.
    void resumed();

private:
    enum class State { Idle, Connecting, Subscribing, Listening, Waiting };

    void connectNow();
    void advanceConnect();
    void onReadable();
    void onWritable();
    void flushOutput();
    void fail();
    void closeConnection();
    void watchSocket(bool read, bool write);
    void dropNotifiers();
    void readNotifications();

    db::Session::ConnectParams m_params;
    QByteArray m_subscription;
    std::function<QByteArray()> m_subscriptionParameter;
    PGconn* m_conn = nullptr;
    int m_socket = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer m_retry;    // single shot: the next connection attempt
    QTimer m_deadline; // single shot: a connection attempt that takes too long
    State m_state = State::Idle;
    bool m_running = false;
    bool m_listenedBefore = false;
    int m_delay = FirstRetryMs;
};

} // namespace live
