#!/usr/bin/env bash
# The exchange's work per trading call, counted in machine instructions: the trading mix of
# the trading benchmark (a preliminary bid, two offers on it from two other banks, the
# poster accepting both; every call with its session credential, request id and the live
# market's follow-up, each in a transaction of its own) run by one server process in
# single-user mode under callgrind. Unlike a timed run, the count is the same from run to run
# (to a few parts in ten thousand), so a change of one per cent to the packages shows. Two
# lengths are run and subtracted, which leaves start-up and caches out.
#
# usage: bench/cost_per_call.sh [SQL-FILE]
#   SQL-FILE  statements run on the exchange first (as the superuser), e.g. a function
#             replaced by a variant, to see what it costs
# VOSTREL_COST_PROFILE=FILE keeps the longer run's callgrind profile (callgrind_annotate).
# Not one of script/bench's benchmarks: it takes a minute and needs valgrind.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../script/lib.sh"

command -v valgrind >/dev/null || die "needs valgrind (apt-get install valgrind)"
variant="${1:-}"
[[ -z "$variant" ]] || variant="$(readlink -f "$variant")"

work="$(mktemp -d "${TMPDIR:-/tmp}/vostrel-cost.XXXXXX")"
trap 'testdb_down "$work"' EXIT
testdb_up "$work" >/dev/null
su_psql=(psql -X -q -At -v ON_ERROR_STOP=1 -h "$work/run" -p "$VOSTREL_TEST_PORT" -U "$PG_SUPERUSER")
"${su_psql[@]}" -d postgres -c "CREATE DATABASE cost TEMPLATE vostrel_tpl"
[[ -z "$variant" ]] || "${su_psql[@]}" -d cost -f "$variant" >/dev/null
"${su_psql[@]}" -d cost -c "UPDATE internal.exchange_config SET session_ttl_seconds = 3600"

# A trader of each commercial bank logs in as the terminal does.
declare -A code credential
for login in aurora1 volga1 sever1; do
    out="$(PGPASSWORD="$VOSTREL_DB_PASSWORD" psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 \
        -p "$VOSTREL_TEST_PORT" -U "$VOSTREL_DB_ACCOUNT" -d cost <<SQL
SELECT set_config('vostrel.session', md5(random()::text), false) \\g /dev/null
CALL PKG_AVTOR.LOGIN('$login', 'demo123', NULL, NULL, NULL, NULL) \\gset l_
CALL PKG_AVTOR.SESSION_KEY(:'l_p_usercode', NULL, NULL, NULL, NULL) \\gset s_
SELECT set_config('vostrel.session', :'s_p_session_key', false) \\g /dev/null
CALL PKG_AVTOR.GOIN(:'l_p_usercode', NULL) \\g /dev/null
SELECT :'l_p_usercode' || ' ' || :'s_p_session_key';
SQL
)"
    code[$login]="${out%% *}"
    credential[$login]="${out#* }"
done
# Bids and offers take their ids from one sequence, in order: the script knows them ahead.
last_id="$("${su_psql[@]}" -d cost -c \
    "SELECT CASE WHEN is_called THEN last_value ELSE last_value - 1 END FROM su_zay_id_seq")"
as_pg "$PGBIN/pg_ctl" -D "$work/pgdata" -m fast -w stop >/dev/null
cp -a "$work/pgdata" "$work/pgdata.start"

# The statements of CYCLES cycles, one per line, as the single-user server reads them.
script() {
    local cycles="$1" id="$last_id" c side rate pre link=0123456789abcdef0123456789abcdef
    echo "SET SESSION AUTHORIZATION $VOSTREL_DB_ACCOUNT"
    call() { # login, statement
        echo "BEGIN"
        echo "SELECT set_config('vostrel.session', '${credential[$1]}', true)," \
             "set_config('vostrel.request_id', replace(gen_random_uuid()::text, '-', ''), true)," \
             "set_config('vostrel.live_after', 'send', true)," \
             "set_config('vostrel.link', '$link', true)"
        echo "$2"
        echo "COMMIT"
        echo "CALL pkg_avtor.live_announce('$link', NULL)"
    }
    for ((c = 1; c <= cycles; ++c)); do
        side=$((c % 2))
        rate="$((12400 + c % 100)).25"
        pre=$((id + 1))
        id=$((id + 3))
        call aurora1 "CALL PKG_ACCEPT.NEW_ZAY(1, ${code[aurora1]}, 1, $side, 1000000, $rate, 0, NULL, NULL)"
        call volga1 "CALL PKG_ACCEPT.NEW_ZAY(1, ${code[volga1]}, 0, $((1 - side)), 600000, $rate, $pre, NULL, NULL)"
        call sever1 "CALL PKG_ACCEPT.NEW_ZAY(1, ${code[sever1]}, 0, $((1 - side)), 600000, $rate, $pre, NULL, NULL)"
        call aurora1 "CALL PKG_ACCEPT.GO_DEAL(${code[aurora1]}, $pre, $((pre + 1)), NULL, NULL)"
        call aurora1 "CALL PKG_ACCEPT.GO_DEAL(${code[aurora1]}, $pre, $((pre + 2)), NULL, NULL)"
    done
}

# Runs CYCLES cycles on a fresh copy of the exchange; prints the instructions counted.
count() {
    local cycles="$1" calls done
    rm -rf "$work/pgdata"
    cp -a "$work/pgdata.start" "$work/pgdata"
    script "$cycles" >"$work/script.sql"
    chmod 644 "$work/script.sql"
    chmod 777 "$work"
    as_pg valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$cycles" \
        "$PGBIN/postgres" --single -D "$work/pgdata" -c fsync=off cost \
        <"$work/script.sql" >"$work/out.$cycles" 2>&1 || true
    calls=$((cycles * 5))
    done="$(grep -c 'p_errcode = "0"' "$work/out.$cycles" || true)"
    ((done == calls)) || die "$((calls - done)) of $calls calls failed; see $work/out.$cycles"
    sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/out.$cycles"
}

short=20 long=120
a="$(count $short)"
b="$(count $long)"
[[ -z "${VOSTREL_COST_PROFILE:-}" ]] || cp "$work/callgrind.$long" "$VOSTREL_COST_PROFILE"
echo "cost_per_call: $(( (long - short) * 5 )) trading calls (NEW_ZAY x3, GO_DEAL x2 per cycle, each with" \
     "its follow-up), one server process: $(( (b - a) / ((long - short) * 5) )) instructions per call"
