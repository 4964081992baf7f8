#!/usr/bin/env bash
# Installs the exchange into an existing database: every exchange/NN_*.sql in name order,
# in one transaction, and with --demo the demo participants and traders; then records the
# exchange's version in the database (the project's version: the file VERSION beside this
# script in the package, the top-level CMakeLists.txt in a source tree).
# Run as a superuser after exchange/roles.sql has created the roles in the cluster.
#
#   exchange/install.sh [--demo] [psql connection options...] DBNAME
#   e.g. exchange/install.sh --demo -h /path/to/socketdir -p 54329 -U postgres vostrel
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

roles="$("${psql[@]}" -tAc "SELECT count(*) FROM pg_roles WHERE rolname IN ('vostrel_owner', 'vostrel_desk', 'vostrel_terminal')")"
if [[ "$roles" != "3" ]]; then
    echo "install.sh: roles vostrel_owner, vostrel_desk and vostrel_terminal are missing; run exchange/roles.sql first" >&2
    exit 1
fi

if [[ -f "$here/VERSION" ]]; then
    version="$(head -n 1 "$here/VERSION")"
else
    version="$(sed -n 's/^project(vostrel VERSION \([0-9][0-9.]*\).*/\1/p' "$here/../CMakeLists.txt" 2>/dev/null || true)"
fi
if [[ -z "$version" ]]; then
    echo "install.sh: the exchange's version is unknown (no VERSION beside install.sh, no CMakeLists.txt above it)" >&2
    exit 1
fi

files=()
for f in "$here"/[0-9][0-9]_*.sql; do
    files+=(-f "$f")
done
if (( demo )); then
    files+=(-f "$here/demo.sql")
fi

# The version is recorded last, from standard input, inside the same transaction.
files+=(-f -)

# One transaction: a failing file leaves the database as it was.
"${psql[@]}" --single-transaction -v version="$version" "${files[@]}" >/dev/null <<'SQL'
CALL internal.set_schema_version(:'version');
SQL
