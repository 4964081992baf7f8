/*
 * Drives one libpq connection through socket events: connectNow() opens it, advanceConnect() steps
 * the handshake and sends the subscription, and onReadable() takes the server's answer and then
 * hands out notifications. Errors and timeouts end in fail(), which closes everything and, while
 * m_running holds, schedules connectNow() again. A step that can fail or emit a signal may
 * therefore leave m_conn null and the notifiers gone. The parameters and the subscription belong
 * before start(), which makes the first attempt at once.
 */
#include "live/Listener.h"

#include "live/MarketChange.h"
#include "platform/Log.h"

#include <libpq-fe.h>

#include <QSocketNotifier>
#include <vector>

namespace live {

Listener::Listener(QObject* parent) : QObject(parent), m_subscription(QByteArrayLiteral("LISTEN ") + MarketChannel)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &Listener::connectNow);
    m_deadline.setSingleShot(true);
    // The deadline spans the handshake and the subscription's answer: only reaching Listening or
    // closing the connection stops it.
    m_deadline.setInterval(ConnectTimeoutMs);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        qCInfo(lcLive) << "listener: connection attempt timed out";
        fail();
    });
}

Listener::~Listener()
{
    closeConnection();
}

void Listener::setConnectParams(const db::Session::ConnectParams& params)
{
    m_params = params;
    for (auto& [key, value] : m_params) {
        if (key == "application_name")
            value = "vostrel-live";
    }
}

void Listener::setSubscription(const QByteArray& statement, std::function<QByteArray()> parameter)
{
    m_subscription = statement;
    m_subscriptionParameter = std::move(parameter);
}

void Listener::start()
{
    if (m_running)
        return;
    m_running = true;
    m_delay = FirstRetryMs;
    // Cleared so that the first success of this run doesn't emit resumed(), which is meant for a
    // return after a loss.
    m_listenedBefore = false;
    connectNow();
}

void Listener::stop()
{
    m_running = false;
    m_retry.stop();
    const bool was = isListening();
    closeConnection();
    m_state = State::Idle;
    if (was)
        emit listeningChanged(false);
}

int Listener::backendPid() const
{
    return isListening() ? PQbackendPID(m_conn) : 0;
}

void Listener::connectNow()
{
    if (!m_running)
        return;
    closeConnection();
    // libpq takes two parallel null-terminated arrays; their pointers borrow from m_params, which
    // must stay unchanged until the call below returns.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : m_params) {
        keys.push_back(key.constData());
        values.push_back(value.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    m_conn = PQconnectStartParams(keys.data(), values.data(), 0);
    // A failed start can still return an object that has to be freed, which fail() does through
    // closeConnection().
    if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
        fail();
        return;
    }
    m_state = State::Connecting;
    m_deadline.start();
    // libpq's rule: after PQconnectStart, wait until the socket is writable, then poll.
    watchSocket(false, true);
}

// One step of the non-blocking connection, whenever the socket is ready as libpq asked.
void Listener::advanceConnect()
{
    switch (PQconnectPoll(m_conn)) {
    case PGRES_POLLING_READING:
        watchSocket(true, false);
        return;
    case PGRES_POLLING_WRITING:
        watchSocket(false, true);
        return;
    case PGRES_POLLING_OK:
        break;
    default:
        qCInfo(lcLive) << "listener: connection failed:" << PQerrorMessage(m_conn);
        fail();
        return;
    }
    bool sent = false;
    // In non-blocking mode the send calls queue what the socket won't take at once; flushOutput()
    // pushes the rest out.
    if (PQsetnonblocking(m_conn, 1) == 0) {
        if (m_subscriptionParameter) {
            const QByteArray value = m_subscriptionParameter();
            const char* values[] = {value.constData()};
            sent = PQsendQueryParams(m_conn, m_subscription.constData(), 1, nullptr, values, nullptr, nullptr, 0);
        } else {
            sent = PQsendQuery(m_conn, m_subscription.constData());
        }
    }
    if (!sent) {
        fail();
        return;
    }
    m_state = State::Subscribing;
    watchSocket(true, false);
    flushOutput();
}

void Listener::flushOutput()
{
    const int pending = PQflush(m_conn);
    if (pending < 0)
        fail();
    else if (pending > 0)
        watchSocket(true, true);
}

void Listener::onWritable()
{
    if (m_state == State::Connecting) {
        advanceConnect();
        return;
    }
    // An idle socket is nearly always writable, so the write notifier goes off first and
    // flushOutput() turns it back on only if output remains.
    watchSocket(true, false);
    flushOutput();
}

void Listener::onReadable()
{
    if (m_state == State::Connecting) {
        advanceConnect();
        return;
    }
    if (!PQconsumeInput(m_conn)) {
        qCInfo(lcLive) << "listener: connection lost:" << PQerrorMessage(m_conn);
        fail();
        return;
    }
    // PQgetResult() blocks while a result is incomplete, hence the PQisBusy() test; a null result
    // means the command is finished.
    while (!PQisBusy(m_conn)) {
        PGresult* result = PQgetResult(m_conn);
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result);
        const QByteArray error = PQresultErrorMessage(result);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            // An error here is the server ending the connection (backend terminated,
            // server shutting down) or refusing the subscription (an ended session).
            qCInfo(lcLive) << "listener: refused:" << error.trimmed();
            fail();
            return;
        }
        if (m_state == State::Subscribing) {
            m_state = State::Listening;
            m_deadline.stop();
            // The delay is reset here and not at connect, so a server that accepts connections but
            // refuses the subscription is still retried with growing delays.
            m_delay = FirstRetryMs;
            qCInfo(lcLive) << "listener: listening, backend" << PQbackendPID(m_conn);
            emit listeningChanged(true);
            if (m_listenedBefore)
                emit resumed();
            m_listenedBefore = true;
        }
    }
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        fail();
        return;
    }
    readNotifications();
}

void Listener::readNotifications()
{
    while (m_conn) {
        PGnotify* notify = PQnotifies(m_conn);
        if (!notify)
            break;
        // Only the subscription's channels reach this connection.
        const QByteArray payload(notify->extra);
        // The payload is a copy, so the libpq block can be freed before receivers run.
        PQfreemem(notify);
        emit notified(payload); // a receiver may stop the listener: m_conn is re-checked
    }
}

void Listener::fail()
{
    const bool was = isListening();
    closeConnection();
    m_state = m_running ? State::Waiting : State::Idle;
    if (was)
        emit listeningChanged(false);
    // A receiver of the signal may have called stop(), so m_running is tested again before a retry
    // is armed.
    if (!m_running)
        return;
    // Failures in a row wait 250, 500, 1000, 2000, 4000 and then 8000 ms; the current delay is
    // used before it is doubled.
    m_retry.start(m_delay);
    m_delay = qMin(m_delay * 2, MaxRetryMs);
}

void Listener::closeConnection()
{
    m_deadline.stop();
    // The notifiers are dropped before PQfinish() closes the descriptor they watch. m_state is
    // left as it is; the callers set it.
    dropNotifiers();
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

// A notifier may be the one whose signal is being handled: it is disabled at once and
// deleted later.
void Listener::dropNotifiers()
{
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    // With -1 here, the next connection gets new notifiers even if the system hands out the same
    // descriptor number.
    m_socket = -1;
}

// Notifiers follow the socket: libpq may open a new one while connecting (another address
// of the host, a retry without SSL).
void Listener::watchSocket(bool read, bool write)
{
    const int socket = PQsocket(m_conn);
    if (socket != m_socket) {
        dropNotifiers();
        m_socket = socket;
        if (socket < 0) {
            fail();
            return;
        }
        m_readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &Listener::onReadable);
        m_writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &Listener::onWritable);
    }
    m_readNotifier->setEnabled(read);
    m_writeNotifier->setEnabled(write);
}

} // namespace live
