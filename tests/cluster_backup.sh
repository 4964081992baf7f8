#!/usr/bin/env bash
# Backup and point-in-time restore of the whole cluster (CTest `cluster_backup`), run through
# script/test-cluster, which starts a throwaway cluster for it and destroys it afterwards:
# script/cluster backup, rows committed before and after a recorded time, a time no backup
# reaches refused with nothing changed, script/cluster restore --to the recorded time. Then
# exactly the rows before it are on the new primary, the cluster is complete again (a
# primary, a synchronous standby, three members), archives on, and the terminal's account
# logs in through the members' multi-host address over verified TLS. Every step is bounded.
set -euo pipefail

cluster=(bash "$VOSTREL_CLUSTER_SCRIPT")
fail() { echo "FAIL: $*" >&2; exit 1; }
sql() { timeout 60 "${cluster[@]}" psql -X -q -tA -v ON_ERROR_STOP=1 "$@"; }
rows() { sql -c "SELECT string_agg(n::text, ',' ORDER BY n) FROM public.backup_check"; }

timeout 300 "${cluster[@]}" backup >/dev/null || fail "script/cluster backup"
sql -c "CREATE TABLE public.backup_check (n int PRIMARY KEY)"
for n in 1 2 3; do sql -c "INSERT INTO public.backup_check VALUES ($n)"; done
at="$(sql -c "SELECT clock_timestamp()")"
for n in 4 5; do sql -c "INSERT INTO public.backup_check VALUES ($n)"; done

if timeout 60 "${cluster[@]}" restore --to '2099-01-01 00:00:00+00' 2>/dev/null; then
    fail "a restore to the future was not refused"
fi
[[ "$(rows)" == "1,2,3,4,5" ]] || fail "a refused restore changed the rows: '$(rows)'"

timeout 420 "${cluster[@]}" restore --to "$at" >/dev/null || fail "script/cluster restore --to '$at'"
timeout 150 "${cluster[@]}" ready 120 || fail "the restored cluster is not complete"
[[ "$(rows)" == "1,2,3" ]] || fail "rows after the restore to $at: '$(rows)', expected 1,2,3"
[[ "$(sql -c "SHOW archive_mode")" == on ]] || fail "archiving is off after the restore"

# The terminal's way in: every member in one address, the primary chosen, TLS verified.
hosts="" ports=""
IFS=, read -r -a members <<<"$VOSTREL_CLUSTER_MEMBERS"
for member in "${members[@]}"; do
    hosts+="${member%:*},"
    ports+="${member##*:},"
done
verdict="$(PGPASSWORD="$VOSTREL_DB_PASSWORD" timeout 60 psql -X -tA -F '|' \
    "host=${hosts%,} port=${ports%,} dbname=$VOSTREL_DB_NAME user=$VOSTREL_DB_ACCOUNT target_session_attrs=read-write sslmode=verify-full sslrootcert=$VOSTREL_DB_SSLROOTCERT connect_timeout=5" \
    -c "CALL PKG_AVTOR.LOGIN('aurora1', 'demo123', NULL, NULL, NULL, NULL)")" || fail "the terminal's account could not connect"
[[ "$(cut -d'|' -f3 <<<"$verdict")" == 0 ]] || fail "login after the restore refused: $verdict"
echo "cluster restored to $at: rows 1,2,3 back, 4,5 gone, cluster complete, login accepted"
