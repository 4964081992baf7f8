// Opening a query of 10,000 rows x 12 columns through the database layer, against raw
// libpq fetching the same rows and reading every cell, side by side in one run.
#include "db/Session.h"
#include "db/Statement.h"
#include "testlib/Bench.h"
#include "testlib/TestDb.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using testlib::Median;

namespace {

const char* const Query = "select g as id, g * 2 as id2, g::numeric * 1.5 as amount, g::numeric / 7 as rate, "
                          "'bank ' || g as bank, 'trader ' || g as trader, current_date + (g % 30) as day, "
                          "localtimestamp(0) as at, g % 2 as side, g % 4 as state, 'USD/UZS' as tool, "
                          "case when g % 10 = 0 then null else 'note' end as note "
                          "from generate_series(1, 10000) g where g > $1";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testlib::TestDb& t = testlib::TestDb::instance();

    db::Session session;
    session.setSslMode(QStringLiteral("disable"));
    session.setConnectString(t.terminalConnectString());
    session.connect();
    PGconn* raw = t.connectAsTerminal();

    db::Statement statement(&session);
    statement.setSql(QString::fromLatin1(Query).replace(QLatin1String("$1"), QLatin1String(":P_MIN")));
    statement.setParam(QStringLiteral("P_MIN"), 0);

    // The layer's open (every row and cell fetched and kept) plus a look at every cell,
    // against libpq's fetch plus a look at every cell. Typed conversion is measured apart:
    // grids convert only the cells they draw.
    auto ours = [&](bool typed) {
        QElapsedTimer clock;
        clock.start();
        statement.close();
        statement.open();
        qint64 touched = 0;
        for (int r = 0; r < statement.rowCount(); ++r)
            for (int c = 0; c < statement.columnCount(); ++c)
                touched += typed ? (statement.value(r, c).isValid() ? 1 : 0) : (statement.isNull(r, c) ? 0 : 1);
        if (touched == 0)
            std::abort();
        return clock.nsecsElapsed() / 1e6;
    };
    auto reference = [&] {
        QElapsedTimer clock;
        clock.start();
        const char* values[] = {"0"};
        PGresult* r = PQexecParams(raw, Query, 1, nullptr, values, nullptr, nullptr, 0);
        qint64 touched = 0;
        for (int i = 0; i < PQntuples(r); ++i)
            for (int c = 0; c < PQnfields(r); ++c)
                touched += PQgetisnull(r, i, c) ? 0 : PQgetlength(r, i, c) > 0;
        PQclear(r);
        if (touched == 0)
            std::abort();
        return clock.nsecsElapsed() / 1e6;
    };

    for (int i = 0; i < 3; ++i) {
        ours(false);
        reference();
    }
    std::vector<double> a, b, typed;
    for (int i = 0; i < 15; ++i) {
        a.push_back(ours(false));
        b.push_back(reference());
        typed.push_back(ours(true));
    }
    PQfinish(raw);
    const double ratio = Median(a) / Median(b);
    std::printf("db_open_10k: database layer %.2f ms, raw libpq %.2f ms (median of %zu rounds); "
                "layer with every cell converted to a typed value %.2f ms (%.2fx raw)\n",
                Median(a), Median(b), a.size(), Median(typed), Median(typed) / Median(b));
    std::printf("bench db_open_10k ratio %.3f target <=1.2\n", ratio);
    return 0;
}
