#!/usr/bin/env bash
# Installs the exchange into an empty database, or upgrades a database that an earlier
# release installed to this one. Run as a superuser after exchange/roles.sql has created
# the roles in the cluster.
#
#   exchange/install.sh [--demo] [psql connection options...] DBNAME
#   e.g. exchange/install.sh --demo -h /path/to/socketdir -p 54329 -U postgres vostrel
#
# In one transaction (a failure leaves the database as it was):
#   1. every migration of migrations/ (NNNN_name.sql) that the database has not had yet, in
#      number order, each recorded in internal.schema_migration with its checksum;
#   2. every NN_*.sql of this folder in name order (the code: functions, procedures, views,
#      triggers, policies, grants), re-applied on every run;
#   3. with --demo, demo.sql;
#   4. the exchange's release (VERSION beside this script in the package, the top-level
#      CMakeLists.txt in a source tree), recorded in internal.schema_version.
# A database newer than this installer (a migration it does not know, a migration that
# differs from its own file of that number, or a later release recorded) is refused before
# anything is changed, with exit status 3.
set -euo pipefail

here="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)"

demo=0
if [[ "${1:-}" == "--demo" ]]; then
    demo=1
    shift
fi
if (( $# < 1 )); then
    echo "usage: $0 [--demo] [psql connection options...] DBNAME" >&2
    exit 2
fi
db="${!#}"
opts=("${@:1:$#-1}")
export PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning"
# The exchange's time zone: given, or else the server's own setting (90_grants.sql pins it
# on every package procedure).
if [[ -n "${VOSTREL_EXCHANGE_TIMEZONE:-}" ]]; then
    export PGTZ="$VOSTREL_EXCHANGE_TIMEZONE"
else
    unset PGTZ
fi
psql=(psql -X -q -v ON_ERROR_STOP=1 "${opts[@]}" -d "$db")

fail() {
    echo "install.sh: $*" >&2
    exit 1
}
refuse() {
    echo "install.sh: database $db: $*" >&2
    echo "install.sh: nothing was changed." >&2
    exit 3
}
# A literal for the generated SQL.
quote() { printf "'%s'" "${1//\'/\'\'}"; }

if [[ -f "$here/VERSION" ]]; then
    version="$(head -n 1 "$here/VERSION")"
else
    version="$(sed -n 's/^project(vostrel VERSION \([0-9][0-9.]*\).*/\1/p' "$here/../CMakeLists.txt" 2>/dev/null || true)"
fi
[[ -n "$version" ]] ||
    fail "the exchange's version is unknown (no VERSION beside install.sh, no CMakeLists.txt above it)"
[[ "$version" =~ ^[0-9A-Za-z.+~-]+$ ]] || fail "the exchange's version \"$version\" is not a version"

# This installer's migrations: numbered 0001 upwards, each number once.
declare -A mig_name=() mig_sum=() mig_file=()
mig_numbers=()
for f in "$here"/migrations/*; do
    [[ -e "$f" ]] || continue
    base="$(basename "$f")"
    [[ "$base" =~ ^([0-9]{4})_([a-z0-9_]+)\.sql$ ]] ||
        fail "migrations/$base: a migration is named NNNN_name.sql (four digits, lower-case name)"
    n=$((10#${BASH_REMATCH[1]}))
    (( n > 0 )) || fail "migrations/$base: migrations are numbered from 0001"
    [[ -z "${mig_name[$n]:-}" ]] || fail "two migrations numbered ${BASH_REMATCH[1]}: ${mig_name[$n]} and $base"
    mig_name[$n]="${base%.sql}"
    mig_sum[$n]="$(tr -d '\r' <"$f" | sha256sum | cut -d' ' -f1)"
    mig_file[$n]="$f"
    mig_numbers+=("$n")
done
(( ${#mig_numbers[@]} > 0 )) || fail "no migrations in $here/migrations"
mapfile -t mig_numbers < <(printf '%s\n' "${mig_numbers[@]}" | sort -n)
latest="${mig_name[${mig_numbers[-1]}]}"

roles="$("${psql[@]}" -tAc "SELECT count(*) FROM pg_roles WHERE rolname IN ('vostrel_owner', 'vostrel_desk', 'vostrel_terminal')")"
[[ "$roles" == "3" ]] ||
    fail "roles vostrel_owner, vostrel_desk and vostrel_terminal are missing; run exchange/roles.sql first"

# What the database holds: its migrations (none before the exchange had them) and release.
if [[ "$("${psql[@]}" -tAc "SELECT to_regclass('internal.schema_migration') IS NOT NULL")" == "t" ]]; then
    applied="$("${psql[@]}" -tA -F ' ' -c "SELECT version, name, checksum FROM internal.schema_migration ORDER BY version")"
else
    applied=""
fi
db_release=""
if [[ "$("${psql[@]}" -tAc "SELECT to_regclass('internal.schema_version') IS NOT NULL")" == "t" ]]; then
    db_release="$("${psql[@]}" -tAc "SELECT version FROM internal.schema_version")"
fi

declare -A done_mig=()
while read -r n name sum; do
    [[ -n "${n:-}" ]] || continue
    if [[ -z "${mig_name[$n]:-}" ]]; then
        refuse "it is newer than this installer (release $version, migrations up to $latest): it has migration $name, which this installer does not know. Upgrade it with the release that made it, or a later one."
    fi
    if [[ "${mig_name[$n]}" != "$name" ]]; then
        refuse "its migration $name is not this installer's ${mig_name[$n]}: the database comes from another line of development."
    fi
    if [[ "${mig_sum[$n]}" != "$sum" ]]; then
        refuse "migration $name was applied to it from a file other than this installer's migrations/$name.sql (checksums differ): a migration, once released, is never changed."
    fi
    done_mig[$n]=1
done <<<"$applied"
if [[ -n "$db_release" && "$db_release" != "$version" ]] &&
    [[ "$(printf '%s\n%s\n' "$version" "$db_release" | sort -V | tail -n 1)" == "$db_release" ]]; then
    refuse "it holds release $db_release of the exchange, newer than this installer's $version."
fi

pending=()
for n in "${mig_numbers[@]}"; do
    [[ -n "${done_mig[$n]:-}" ]] || pending+=("$n")
done

# The whole run as one psql script in one transaction.
{
    # One installer at a time; the others wait here and then see what this one did.
    echo "SELECT pg_advisory_xact_lock(hashtext('vostrel exchange install'));"
    cat <<'SQL'
-- The record of migrations: which ran, from which file, when, by which release.
CREATE SCHEMA IF NOT EXISTS internal AUTHORIZATION vostrel_owner;
CREATE TABLE IF NOT EXISTS internal.schema_migration (
    version    integer     PRIMARY KEY CHECK (version > 0),
    name       text        NOT NULL UNIQUE,
    checksum   text        NOT NULL,
    release    text        NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE internal.schema_migration OWNER TO vostrel_owner;
SQL
    # Another installer may have run between the check above and the lock.
    echo "SELECT coalesce(string_agg(version || ' ' || name || ' ' || checksum, E'\\n' ORDER BY version), '') = $(quote "$applied") AS vostrel_unchanged FROM internal.schema_migration \\gset"
    cat <<'SQL'
\if :vostrel_unchanged
\else
DO $$ BEGIN RAISE EXCEPTION 'the database changed while install.sh was checking it; run install.sh again'; END $$;
\endif
SQL
    for n in "${pending[@]}"; do
        echo "SET ROLE vostrel_owner;"
        echo "\\i $(quote "${mig_file[$n]}")"
        echo "RESET ROLE;"
        echo "INSERT INTO internal.schema_migration (version, name, checksum, release) VALUES ($n, $(quote "${mig_name[$n]}"), $(quote "${mig_sum[$n]}"), $(quote "$version"));"
    done
    # Data that a migration changed may have queued deferred trigger events (the code of the
    # release before, e.g. the live market's announcement); they fire here, since a table
    # with pending events cannot be altered by the code files.
    echo "SET CONSTRAINTS ALL IMMEDIATE;"
    for f in "$here"/[0-9][0-9]_*.sql; do
        echo "\\i $(quote "$f")"
        echo "RESET ROLE;"
    done
    if (( demo )); then
        echo "\\i $(quote "$here/demo.sql")"
        echo "RESET ROLE;"
    fi
    echo "CALL internal.set_schema_version($(quote "$version"));"
} | "${psql[@]}" --single-transaction -f - >/dev/null

if (( ${#pending[@]} )); then
    names=()
    for n in "${pending[@]}"; do
        names+=("${mig_name[$n]}")
    done
    echo "install.sh: database $db: exchange $version, migrations applied: ${names[*]}"
else
    echo "install.sh: database $db: exchange $version, migrations up to date ($latest)"
fi
