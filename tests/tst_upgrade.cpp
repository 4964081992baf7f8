// Upgrading an exchange that an earlier release installed (tests/upgrade-from): that
// release's own installer and demo data, a day's trading through its own packages (bids,
// offers, a withdrawal, a deal, sessions, refused logins), then this tree's install.sh.
// Every row and sequence stays as it was, the schema is exactly what a fresh install makes,
// a trader logged in before the upgrade goes on, and the terminal trades on the upgraded
// exchange. A database newer than the installer is refused with nothing changed.
#include "app/BuildInfo.h"
#include "board/NumberEdit.h"
#include "board/U_NewZay.h"
#include "board/U_Tablo.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "grid/DataGrid.h"
#include "session/U_DM.h"
#include "testlib/Programs.h"
#include "testlib/TestDb.h"
#include "testlib/UiHelpers.h"

#include <libpq-fe.h>

#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTreeView>
#include <QtTest>
#include <map>
#include <memory>

using testlib::BoxSeen;
using testlib::CollectBoxes;
using testlib::Ids;
using testlib::TestDb;
using testlib::WithModal;

namespace {

TestDb& Db()
{
    return TestDb::instance();
}

QString SourceDir()
{
    return qEnvironmentVariable("VOSTREL_SOURCE_DIR");
}

using Outcome = testlib::ProgramRun;

Outcome Run(const QString& program, const QStringList& args)
{
    return testlib::RunProgram(program, args);
}

// The throwaway cluster's superuser over its Unix socket, as psql options.
QStringList Superuser()
{
    return {QStringLiteral("-h"), qEnvironmentVariable("VOSTREL_TEST_SOCKET_DIR"),
            QStringLiteral("-p"), qEnvironmentVariable("VOSTREL_TEST_PORT"),
            QStringLiteral("-U"), qEnvironmentVariable("VOSTREL_TEST_SUPERUSER")};
}

Outcome Install(const QString& exchangeDir, const QString& db, bool demo = false)
{
    QStringList args{exchangeDir + QStringLiteral("/install.sh")};
    if (demo)
        args << QStringLiteral("--demo");
    args << Superuser() << db;
    return Run(QStringLiteral("bash"), args);
}

Outcome Psql(const QString& db, const QString& sql)
{
    return Run(
        QStringLiteral("psql"),
        QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")}
            << Superuser() << QStringList{QStringLiteral("-d"), db, QStringLiteral("-c"), sql});
}

// The database as pg_dump writes it, schema only or with the data, without the key that
// pg_dump makes anew for every dump.
QString Dump(const QString& db, bool schemaOnly)
{
    QStringList args = Superuser();
    if (schemaOnly)
        args << QStringLiteral("--schema-only");
    args << db;
    const Outcome o = Run(
        qEnvironmentVariable("VOSTREL_PGBIN", QStringLiteral("/usr/lib/postgresql/15/bin")) + "/pg_dump", args);
    if (o.code != 0)
        throw std::runtime_error("pg_dump failed: " + o.err.toStdString());
    QStringList lines = o.out.split(QLatin1Char('\n'));
    lines.removeIf([](const QString& line) {
        return line.startsWith(QLatin1String("\\restrict ")) || line.startsWith(QLatin1String("\\unrestrict "));
    });
    return lines.join(QLatin1Char('\n'));
}

// What differs between two texts, as diff -u tells it (at most a few thousand characters).
QString Difference(const QString& a, const QString& b)
{
    QTemporaryFile fa, fb;
    if (!fa.open() || !fb.open())
        return QStringLiteral("(no temporary files for a diff)");
    fa.write(a.toUtf8());
    fb.write(b.toUtf8());
    fa.flush();
    fb.flush();
    return Run(QStringLiteral("diff"), {QStringLiteral("-u"), fa.fileName(), fb.fileName()}).out.left(6000);
}

// One package call on a libpq connection; its outputs by name.
QVariantMap Call(PGconn* conn, const char* sql, const QList<QByteArray>& params = {})
{
    std::vector<const char*> values;
    for (const QByteArray& p : params)
        values.push_back(p.constData());
    PGresult* r = PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        const std::string message = PQresultErrorMessage(r);
        PQclear(r);
        throw std::runtime_error(std::string(sql) + ": " + message);
    }
    QVariantMap out;
    for (int c = 0; c < PQnfields(r); ++c)
        out.insert(QString::fromUtf8(PQfname(r, c)), QString::fromUtf8(PQgetvalue(r, 0, c)));
    PQclear(r);
    return out;
}

// A bid action of a package through the previous release's code; its new bid's or deal's id
// is read back by the caller. Fails the test on a refusal.
void Act(PGconn* conn, const char* sql, const QList<QByteArray>& params)
{
    const QVariantMap result = Call(conn, sql, params);
    if (result.value(QStringLiteral("p_errcode")).toInt() != 0)
        throw std::runtime_error(std::string(sql)
                                 + " refused: " + result.value(QStringLiteral("p_errmess")).toString().toStdString());
}

QByteArray Num(qlonglong v)
{
    return QByteArray::number(v);
}

// Every row of every table of the exchange's schemas, by the columns it had before the
// upgrade, and the position of every sequence; table or sequence name -> sorted rows as text.
std::map<QString, QString> Contents(const std::map<QString, QString>& columnsOf)
{
    std::map<QString, QString> out;
    for (const auto& [relation, columns] : columnsOf) {
        // Both names come from the catalog, already quoted as identifiers.
        const QString sql = columns.isEmpty()
                                ? QStringLiteral("SELECT last_value || ' ' || is_called FROM %1").arg(relation)
                                : QStringLiteral("SELECT coalesce(string_agg(r::text, E'\\n' ORDER BY r::text), '') "
                                                 "FROM (SELECT %2 FROM %1) r")
                                      .arg(relation, columns);
        out[relation] = Db().scalar(sql).toString();
    }
    return out;
}

} // namespace

class TstUpgrade : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir previous;               // the previous release's exchange/ (and its CMakeLists.txt)
    QString fresh;                        // the tree's own exchange, freshly installed with demo data
    std::map<QString, QString> columnsOf; // relation -> its columns before the upgrade ("" = sequence)
    std::map<QString, QString> before;    // Contents() before the upgrade
    PGconn* aurora = nullptr;             // aurora1's desk, logged in before the upgrade
    QStringList hadBefore;                // migrations the previous release had applied
    qlonglong rek = 0, offerOpen = 0, deal = 0, lastBid = 0;

    QString exchangeDir() const { return SourceDir() + QStringLiteral("/exchange"); }

    // Migrations of the tree, by file name without ".sql", in number order.
    QStringList migrations() const
    {
        QStringList names = QDir(exchangeDir() + QStringLiteral("/migrations"))
                                .entryList({QStringLiteral("[0-9][0-9][0-9][0-9]_*.sql")}, QDir::Files, QDir::Name);
        for (QString& n : names)
            n.chop(4);
        return names;
    }

    // A day's trading through the previous release's packages, as two banks' terminals do it.
    void trade()
    {
        aurora = Db().connectAsParticipant(101);
        PGconn* volga = Db().connectAsParticipant(102);
        if (!aurora || !volga)
            throw std::runtime_error("the participants' accounts cannot connect");
        auto userId = [](const char* login) {
            return Db()
                .scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = $1"),
                        {QString::fromLatin1(login)})
                .toByteArray();
        };
        const QByteArray a1 = userId("aurora1");
        const QByteArray v1 = userId("volga1");
        Db().openTraderSession(aurora, QStringLiteral("aurora1"));
        Db().openTraderSession(volga, QStringLiteral("volga1"));
        Call(aurora, "CALL PKG_AVTOR.GOIN($1, NULL)", {a1});
        Call(volga, "CALL PKG_AVTOR.GOIN($1, NULL)", {v1});
        auto newest = [](const char* sql) { return Db().scalar(QString::fromLatin1(sql)).toLongLong(); };

        // aurora1: a preliminary sale of 1,000,000 USD at 12,650 with a request id, as the
        // terminal sends it, and a purchase it withdraws.
        Call(aurora, "SELECT set_config('vostrel.request_id', gen_random_uuid()::text, false)");
        Act(aurora, "CALL PKG_ACCEPT.NEW_ZAY(1, $1, 1, 1, 1000000, 12650, NULL, NULL, NULL)", {a1});
        Call(aurora, "SELECT set_config('vostrel.request_id', '', false)");
        rek = newest("SELECT max(re_id) FROM su_reklama");
        Act(aurora, "CALL PKG_ACCEPT.NEW_ZAY(2, $1, 1, 0, 50000, 13800, NULL, NULL, NULL)", {a1});
        Act(aurora, "CALL PKG_ACCEPT.SNYAT_ZAY($1, $2, 1, NULL, NULL)",
            {Num(newest("SELECT max(re_id) FROM su_reklama")), a1});
        // volga1 offers to buy 400,000 of it, aurora1 accepts: a deal; a second offer stays open.
        Act(volga, "CALL PKG_ACCEPT.NEW_ZAY(1, $1, 0, 0, 400000, 12650, $2, NULL, NULL)", {v1, Num(rek)});
        const qlonglong taken = newest("SELECT max(ta_id) FROM su_taklif");
        Act(aurora, "CALL PKG_ACCEPT.GO_DEAL($1, $2, $3, NULL, NULL)", {a1, Num(rek), Num(taken)});
        deal = newest("SELECT max(bi_id) FROM su_bitim");
        Act(volga, "CALL PKG_ACCEPT.NEW_ZAY(1, $1, 0, 0, 100000, 12650, $2, NULL, NULL)", {v1, Num(rek)});
        offerOpen = newest("SELECT max(ta_id) FROM su_taklif");
        lastBid = offerOpen;
        // A refused login and an ended session: their audit rows and counters.
        if (Call(volga, "CALL PKG_AVTOR.LOGIN('volga2', 'wrong-pw', NULL, NULL, NULL, NULL)")
                .value(QStringLiteral("p_errcode"))
                .toInt()
            != 1)
            throw std::runtime_error("a wrong password was taken");
        PQfinish(volga);
        PGconn* volga2 = Db().connectAsParticipant(102);
        Db().openTraderSession(volga2, QStringLiteral("volga2"));
        PQfinish(volga2);
        // An operator's setting.
        Db().exec(QStringLiteral("UPDATE internal.exchange_config SET commission_rate = 0.0015"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(previous.isValid());
        QFile from(SourceDir() + QStringLiteral("/tests/upgrade-from"));
        QVERIFY(from.open(QIODevice::ReadOnly));
        QString commit;
        for (const QString& line : QString::fromUtf8(from.readAll()).split(QLatin1Char('\n')))
            if (!line.startsWith(QLatin1Char('#')) && !line.trimmed().isEmpty())
                commit = line.trimmed();
        QVERIFY(!commit.isEmpty());

        // The previous release's exchange as it was committed (the repository's history).
        const Outcome archive = Run(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "set -o pipefail; git -c safe.directory=\"$1\" -C \"$1\" archive \"$2\" exchange CMakeLists.txt "
                 "| tar -x -C \"$3\""),
             QStringLiteral("archive"), SourceDir(), commit, previous.path()});
        QVERIFY2(archive.code == 0, qPrintable(QStringLiteral("the exchange of commit %1 is not in this clone's "
                                                              "history (a full clone is needed): %2")
                                                   .arg(commit, archive.err)));

        // Installed by its own installer, with its demo data, into an empty database; the
        // suite's database is a copy of it.
        const QString installed = QStringLiteral("upgrade_from_%1").arg(QCoreApplication::applicationPid());
        Outcome o = Psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(installed));
        QVERIFY2(o.code == 0, qPrintable(o.err));
        o = Install(previous.path() + QStringLiteral("/exchange"), installed, true);
        QVERIFY2(o.code == 0, qPrintable(o.err));
        qputenv("VOSTREL_TEST_TEMPLATE", installed.toUtf8());
        QVERIFY(!Db().name().isEmpty());
        o = Psql(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE %1").arg(installed));
        QVERIFY2(o.code == 0, qPrintable(o.err));
        // A release from before migrations has none recorded.
        if (Db().scalar(QStringLiteral("SELECT to_regclass('internal.schema_migration') IS NOT NULL")).toBool())
            for (const QVariantList& row :
                 Db().rows(QStringLiteral("SELECT name FROM internal.schema_migration ORDER BY version")))
                hadBefore << row[0].toString();

        trade();

        for (const QVariantList& row : Db().rows(QStringLiteral(
                 "SELECT c.oid::regclass::text, "
                 "       coalesce(string_agg(quote_ident(a.attname), ', ' ORDER BY a.attnum), '') "
                 "  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                 "  LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
                 "                          AND c.relkind = 'r' "
                 " WHERE n.nspname IN ('public', 'internal') AND c.relkind IN ('r', 'S') "
                 "   AND c.oid <> 'internal.schema_version'::regclass "
                 "   AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.objid = c.oid AND d.deptype = 'e') "
                 " GROUP BY 1")))
            columnsOf[row[0].toString()] = row[1].toString();
        before = Contents(columnsOf);
        // Something of every kind to keep.
        for (const char* table :
             {"su_reklama", "su_taklif", "su_bitim", "su_info", "mon_var_session", "internal.trader_session",
              "internal.audit_log", "internal.login_failure", "internal.bid_request", "internal.user_secret"})
            QVERIFY2(!before.at(QString::fromLatin1(table)).isEmpty(), table);
    }

    void cleanupTestCase()
    {
        if (aurora)
            PQfinish(aurora);
        if (!fresh.isEmpty())
            Psql(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS %1").arg(fresh));
    }

    // The upgrade applies every migration the previous release did not have, records each,
    // and records this release.
    void upgrades()
    {
        const Outcome o = Install(exchangeDir(), Db().name());
        QVERIFY2(o.code == 0, qPrintable(o.err));
        QStringList pending = migrations();
        for (const QString& had : hadBefore)
            pending.removeOne(had);
        const QString told = pending.isEmpty()
                                 ? QStringLiteral("migrations up to date")
                                 : QStringLiteral("migrations applied: ") + pending.join(QLatin1Char(' ')) + '\n';
        QVERIFY2(o.out.contains(told), qPrintable(o.out));
        QStringList recorded;
        for (const QVariantList& row :
             Db().rows(QStringLiteral("SELECT name, release FROM internal.schema_migration ORDER BY version"))) {
            recorded << row[0].toString();
            if (pending.contains(recorded.last()))
                QCOMPARE(row[1].toString(), QString::fromLatin1(buildinfo::Version()));
        }
        QCOMPARE(recorded, migrations());
        QCOMPARE(Db().scalar(QStringLiteral("SELECT version FROM internal.schema_version")).toString(),
                 QString::fromLatin1(buildinfo::Version()));
    }

    void keepsEveryRow()
    {
        const std::map<QString, QString> after = Contents(columnsOf);
        for (const auto& [relation, rows] : before)
            QVERIFY2(after.at(relation) == rows,
                     qPrintable(relation + QStringLiteral(" changed:\n") + Difference(rows, after.at(relation))));
    }

    // An upgraded exchange is the same as a freshly installed one: no object left over from
    // the previous release, none missing, none made differently.
    void schemaAsFreshInstall()
    {
        fresh = QStringLiteral("upgrade_fresh_%1").arg(QCoreApplication::applicationPid());
        Outcome o = Psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(fresh));
        QVERIFY2(o.code == 0, qPrintable(o.err));
        o = Install(exchangeDir(), fresh, true);
        QVERIFY2(o.code == 0, qPrintable(o.err));
        const QString installed = Dump(fresh, true);
        const QString upgraded = Dump(Db().name(), true);
        QVERIFY2(upgraded == installed, qPrintable(QStringLiteral("fresh install (-) and upgrade (+) differ:\n")
                                                   + Difference(installed, upgraded)));
        // The fresh install recorded the same migrations.
        QCOMPARE(Psql(fresh, QStringLiteral("COPY (SELECT string_agg(name, ' ' ORDER BY version) FROM "
                                            "internal.schema_migration) TO STDOUT"))
                     .out.trimmed(),
                 migrations().join(QLatin1Char(' ')));
    }

    // A terminal logged in before the upgrade goes on with its session on its connection.
    void sessionOfBeforeGoesOn()
    {
        const QByteArray a1 =
            Db().scalar(QStringLiteral("SELECT us_id FROM mon_var_user WHERE us_login = 'aurora1'")).toByteArray();
        QCOMPARE(Call(aurora, "CALL PKG_AVTOR.ABOUT_USER($1, NULL, NULL, NULL, NULL, NULL, NULL)", {a1})
                     .value(QStringLiteral("p_client_code"))
                     .toInt(),
                 101);
        Act(aurora, "CALL PKG_ACCEPT.NEW_ZAY(3, $1, 1, 1, 70000, 140, NULL, NULL, NULL)", {a1});
        const qlonglong added = Db().scalar(QStringLiteral("SELECT max(re_id) FROM su_reklama")).toLongLong();
        QVERIFY2(added > lastBid, "the bids' numbering went on from where it was");
        lastBid = added;
    }

    // The terminal's board on the upgraded exchange: what was traded before is there, the
    // open offer is accepted, and a new bid is entered through the bid dialog.
    void terminalTrades()
    {
        FrmDM = new TFrmDM(this);
        FrmDM->Sess->setSslMode(QStringLiteral("disable"));
        FrmDM->Sess->setConnectString(Db().terminalConnectString());
        FrmDM->Sess->connect();
        Db().logIn(FrmDM->Sess, QStringLiteral("aurora1"));
        SessionContext.ClientCode = 101;
        SessionContext.OperDay =
            Db().scalar(QStringLiteral("SELECT to_char(vs_day, 'DD.MM.YYYY') FROM su_system LIMIT 1")).toString();
        db::Request goin;
        goin.text = "CALL PKG_AVTOR.GOIN($1, NULL)";
        goin.values.push_back(QByteArray::number(SessionContext.UserCode));
        FrmDM->Sess->execute(goin);

        auto board = std::make_unique<TFrmTablo>();
        board->resize(1280, 1100);
        board->show();
        QVERIFY(Ids(board->SE_MYZAY, "ZA_ID").contains(rek));
        QCOMPARE(Ids(board->SE_DEAL, "BI_ID"), QList<qlonglong>({deal}));
        // The offers on its bid: the one taken before the upgrade and the open one, which
        // the trader clicks and accepts.
        const int row = int(Ids(board->SE_MEZAY, "ZA_ID").indexOf(offerOpen));
        QVERIFY(row >= 0);
        QTreeView* view = board->cxGrid4->view();
        const QModelIndex cell = view->model()->index(row, 1);
        view->scrollTo(cell);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
        QCOMPARE(board->cxGrid4->currentRow(), row);

        QList<BoxSeen> boxes = CollectBoxes([&] { board->btAccept->click(); });
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(board->SE_DEAL->rowCount(), 2);
        QCOMPARE(Db().scalar(QStringLiteral("SELECT re_ostat FROM su_reklama WHERE re_id = $1"), {rek}).toDouble(),
                 500000.0);

        const QString usd = Db().scalar(QStringLiteral("SELECT to_name FROM su_tool WHERE to_id = 1")).toString();
        WithModal(
            "TFrmNewZay",
            [&](QWidget* w) {
                auto* d = static_cast<TFrmNewZay*>(w);
                d->activateWindow();
                d->rbBuy->click();
                d->cxSummaZay->setFocus();
                QTest::keyClicks(d->cxSummaZay, QStringLiteral("250000"));
                d->cxKurs->setFocus();
                QTest::keyClicks(d->cxKurs, QStringLiteral("12600"));
                d->dbInstrument->setCurrentIndex(d->dbInstrument->findText(usd));
                boxes = CollectBoxes([&] { d->btEnter->click(); });
            },
            [&] { board->btNewZay->click(); });
        QCOMPARE(boxes.size(), 1);
        const qlonglong added = Db().scalar(QStringLiteral("SELECT max(re_id) FROM su_reklama")).toLongLong();
        QVERIFY(added > lastBid);
        QVERIFY(Ids(board->SE_MYZAY, "ZA_ID").contains(added));
    }

    // Upgrading an up-to-date exchange changes nothing at all.
    void againChangesNothing()
    {
        const QString dump = Dump(Db().name(), false);
        const Outcome o = Install(exchangeDir(), Db().name());
        QVERIFY2(o.code == 0, qPrintable(o.err));
        QVERIFY2(o.out.contains(QStringLiteral("migrations up to date")), qPrintable(o.out));
        const QString again = Dump(Db().name(), false);
        QVERIFY2(again == dump, qPrintable(Difference(dump, again)));
    }

    void refusesNewer_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("undo");
        QTest::addColumn<QString>("message");
        QTest::newRow("a migration it does not have")
            << "INSERT INTO internal.schema_migration (version, name, checksum, release) "
               "VALUES (9999, '9999_later', 'x', '99.0.0')"
            << "DELETE FROM internal.schema_migration WHERE version = 9999"
            << "it has migration 9999_later, which this installer does not know";
        QTest::newRow("another migration of a number")
            << "UPDATE internal.schema_migration SET name = name || '_elsewhere' WHERE version = 1"
            << "UPDATE internal.schema_migration SET name = left(name, -10) WHERE version = 1"
            << "is not this installer's";
        QTest::newRow("a migration changed since")
            << "UPDATE internal.schema_migration SET checksum = 'x' || checksum WHERE version = 1"
            << "UPDATE internal.schema_migration SET checksum = substr(checksum, 2) WHERE version = 1"
            << "checksums differ";
        QTest::newRow("a later release")
            << "UPDATE internal.schema_version SET version = '99.0.0'"
            << QStringLiteral("UPDATE internal.schema_version SET version = '%1'").arg(buildinfo::Version())
            << "it holds release 99.0.0 of the exchange, newer than this installer's";
    }

    // Refused before anything is changed: the procedure missing here would otherwise be made
    // again by the code files, and the release recorded anew.
    void refusesNewer()
    {
        QFETCH(QString, change);
        QFETCH(QString, undo);
        QFETCH(QString, message);
        Db().exec(QStringLiteral("DROP PROCEDURE pkg_avtor.schema_version"));
        Db().exec(change);
        const QString dump = Dump(Db().name(), false);
        const Outcome o = Install(exchangeDir(), Db().name());
        QCOMPARE(o.code, 3);
        QVERIFY2(o.err.contains(message), qPrintable(o.err));
        QVERIFY2(o.err.contains(QStringLiteral("nothing was changed")), qPrintable(o.err));
        const QString after = Dump(Db().name(), false);
        QVERIFY2(after == dump, qPrintable(Difference(dump, after)));
        Db().exec(undo);
        const Outcome again = Install(exchangeDir(), Db().name());
        QVERIFY2(again.code == 0, qPrintable(again.err));
        QCOMPARE(Db().scalar(QStringLiteral("SELECT count(*) FROM pg_proc WHERE proname = 'schema_version' "
                                            "AND pronamespace = 'pkg_avtor'::regnamespace"))
                     .toInt(),
                 1);
    }
};

QTEST_MAIN(TstUpgrade)
#include "tst_upgrade.moc"
