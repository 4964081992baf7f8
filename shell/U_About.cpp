/*
 * Gathers the version facts of the terminal and the exchange and lays them out in a fixed-size
 * dialog. The client's own values come from the build information, Qt and libpq; the server's two
 * are asked for only while the current session is connected. Everything is read once, in the
 * constructor, so an open dialog does not follow a later connect or disconnect. The schema call's
 * statement has to be created before schemaVersion() uses it.
 */
#include "shell/U_About.h"

#include "app/BuildInfo.h"
#include "app/Messages.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "session/U_DM.h"

#include <libpq-fe.h>

#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtGlobal>

namespace {

const QString NotConnected = QStringLiteral("нет подключения");
const QString Unknown = QStringLiteral("неизвестна");

QLabel* valueLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // By default a label guesses the format and would render a value that looks like HTML as
    // markup.
    label->setTextFormat(Qt::PlainText);
    // Support staff copy these into a ticket.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

bool sessionConnected()
{
    // The session is null until a first connection attempt has been made.
    const db::Session* session = CurrentSession();
    return session && session->isConnected();
}

} // namespace

QString TfrmAbout::PostgresVersionText(int number)
{
    // libpq reports 0 as the server version when the connection is bad.
    if (number <= 0)
        return Unknown;
    // From version 10 on the number has two parts: 160003 gives 16 and 3, so "16.3".
    if (number >= 100000)
        return QStringLiteral("%1.%2").arg(number / 10000).arg(number % 10000);
    // Older numbers hold three parts of two digits each: for 90503, 90503 / 10000 is 9, 905 % 100
    // is 5 and 90503 % 100 is 3, so "9.5.3".
    return QStringLiteral("%1.%2.%3").arg(number / 10000).arg(number / 100 % 100).arg(number % 100);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    PL_SCHEMA_VERSION = NewCallBlock(this, "PL_SCHEMA_VERSION",
                                     QStringLiteral("PKG_AVTOR.SCHEMA_VERSION(:P_VERSION);"));
    PL_SCHEMA_VERSION->declareParam(QStringLiteral("P_VERSION"), db::ParamType::Text, db::ParamDir::Out);

    auto* title = new QLabel(AppTitle, this);
    title->setObjectName(QStringLiteral("lbTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);

    lbVersion = valueLabel(this, "lbVersion", QString::fromLatin1(buildinfo::Version()));
    lbCommit = valueLabel(this, "lbCommit", QString::fromLatin1(buildinfo::Commit()));
    lbQtVersion = valueLabel(this, "lbQtVersion", QString::fromLatin1(qVersion()));
    lbLibpqVersion = valueLabel(this, "lbLibpqVersion", PostgresVersionText(PQlibVersion()));
    // This runs a call on the server, so the constructor does not return until it has answered or
    // failed.
    lbSchemaVersion = valueLabel(this, "lbSchemaVersion", schemaVersion());
    // The connection is checked again after the schema call instead of reusing an earlier answer.
    // The check also keeps a null session from being dereferenced.
    lbServerVersion = valueLabel(
        this, "lbServerVersion",
        sessionConnected() ? PostgresVersionText(PQserverVersion(CurrentSession()->rawHandle())) : NotConnected);

    auto* facts = new QFormLayout;
    facts->addRow(QStringLiteral("Версия:"), lbVersion);
    facts->addRow(QStringLiteral("Сборка:"), lbCommit);
    facts->addRow(QStringLiteral("Qt:"), lbQtVersion);
    facts->addRow(QStringLiteral("libpq:"), lbLibpqVersion);
    facts->addRow(QStringLiteral("Версия схемы биржи:"), lbSchemaVersion);
    facts->addRow(QStringLiteral("Сервер БД:"), lbServerVersion);

    btClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setDefault(true);
    connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(facts);
    layout->addLayout(buttons);
    // Ties the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TfrmAbout::schemaVersion()
{
    // A statement on a closed session would try to connect first; the about box never waits
    // for a server that is away.
    if (!sessionConnected())
        return NotConnected;
    // Every std::exception from the call ends as the unknown text, a timeout as much as a missing
    // procedure. One that escaped would abort the constructor, and no dialog would open.
    try {
        PL_SCHEMA_VERSION->close();
        PL_SCHEMA_VERSION->execute();
    } catch (const std::exception&) {
        // An exchange installed before the version was recorded has no such procedure.
        return Unknown;
    }
    const QString version = PL_SCHEMA_VERSION->param(QStringLiteral("P_VERSION")).toString();
    // A null output value also becomes an empty string here, so the row is not left blank.
    return version.isEmpty() ? Unknown : version;
}
