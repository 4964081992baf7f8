#!/usr/bin/env bash
# The load benchmark's pooler: PgBouncer in transaction mode, configured from the operators'
# template (exchange/ha/pgbouncer.ini.in), in front of the benchmark's database server.
#
#   bench/pooler.sh up DIR SERVER_PORT DBNAME CLIENTS ACCOUNT...
#       starts one in DIR (created; removed by `down`) for at least CLIENTS client
#       connections, with the SCRAM secrets of the given accounts read from the server
#       (superuser over VOSTREL_TEST_SOCKET_DIR); prints its port.
#   bench/pooler.sh down DIR
# VOSTREL_POOL_SIZE and VOSTREL_RESERVE_POOL_SIZE, when set, replace the template's pool and
# reserve per account (many participants' accounts share the server's connections).
#
# The pooler gets a core of its own, as operators run it. PgBouncer is one thread: sharing
# the cores with the server's hundreds of processes, it is preempted by the backends it
# wakes, and requests and replies wait in its sockets while it waits for a CPU. With four
# cores or more it runs on the last one, and the database server (its postmaster and every
# process it starts) and the load generator (this script's caller) on the others, until
# `down` gives them every core back. VOSTREL_POOL_OWN_CORE=0 leaves the scheduler alone.
#
# Its file limit is raised for that process only, as far as the hard limit allows.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../script/lib.sh"

BOUNCER=/usr/sbin/pgbouncer

up() {
    local dir="$1" server_port="$2" dbname="$3" clients="$4" port max_client accounts list secrets
    shift 4
    [[ -x "$BOUNCER" ]] || bash "$REPO/script/deps" ha >&2
    mkdir -p "$dir"
    chmod 0755 "$dir"
    is_root && chown postgres:postgres "$dir"
    accounts="$(printf "'%s'," "$@")"
    list="${accounts%,}"
    secrets="$(psql -X -q -tA -v ON_ERROR_STOP=1 -h "$VOSTREL_TEST_SOCKET_DIR" -p "$server_port" \
        -U "$VOSTREL_TEST_SUPERUSER" -d postgres -c \
        "SELECT format('\"%s\" \"%s\"', rolname, rolpassword) FROM pg_authid
          WHERE rolname IN ($list) AND rolpassword LIKE 'SCRAM-SHA-256\$%' ORDER BY rolname")"
    [[ -n "$secrets" ]] || die "no SCRAM secrets for $*"
    write_secret "$dir/userlist.txt" "$secrets"
    port="$(free_port)"
    max_client=$(( clients + 100 ))
    # Without TLS, as the benchmark's simulated terminals connect.
    pgbouncer_config "$dbname" "$server_port" "$port" "$dir/userlist.txt" "$dir" > "$dir/pgbouncer.ini"
    # Room for every simulated terminal, whatever the template allows.
    if (( max_client > $(sed -n 's/^max_client_conn *= *//p' "$dir/pgbouncer.ini") )); then
        sed -i "s/^max_client_conn *=.*/max_client_conn = $max_client/" "$dir/pgbouncer.ini"
    fi
    if [[ -n "${VOSTREL_POOL_SIZE:-}" ]]; then
        sed -i "s/^default_pool_size *=.*/default_pool_size = $((VOSTREL_POOL_SIZE))/" "$dir/pgbouncer.ini"
    fi
    if [[ -n "${VOSTREL_RESERVE_POOL_SIZE:-}" ]]; then
        sed -i "s/^reserve_pool_size *=.*/reserve_pool_size = $((VOSTREL_RESERVE_POOL_SIZE))/" "$dir/pgbouncer.ini"
    fi
    printf 'pidfile = %s\nlogfile = %s\n' "$dir/pgbouncer.pid" "$dir/pgbouncer.log" >> "$dir/pgbouncer.ini"
    chmod 0600 "$dir/pgbouncer.ini"
    is_root && chown postgres:postgres "$dir/pgbouncer.ini" "$dir/userlist.txt"
    # As the cluster's owner through setpriv, which keeps the raised limit (runuser's PAM
    # session would put it back).
    local as=()
    is_root && as=(env HOME=/var/lib/postgresql setpriv --reuid=postgres --regid=postgres --init-groups)
    local cpus
    cpus="$(nproc)"
    if [[ "${VOSTREL_POOL_OWN_CORE:-1}" != 0 ]] && (( cpus >= 4 )); then
        as=(taskset -c "$((cpus - 1))" "${as[@]}")
        echo "$server_port" > "$dir/own-core"
        set_affinity "$server_port" "0-$((cpus - 2))"
    fi
    local i attempt listening=""
    for attempt in 1 2 3 4 5; do
        (
            ulimit -n "$(ulimit -Hn)"
            (( $(ulimit -n) >= max_client + 200 )) ||
                echo "pooler.sh: the file limit $(ulimit -n) may be too low for $max_client clients" >&2
            cd / && exec "${as[@]}" "$BOUNCER" -d -q "$dir/pgbouncer.ini"
        ) || die "PgBouncer did not start (log: $dir/pgbouncer.log)"
        for i in $(seq 1 100); do
            grep -q "cannot listen on 127.0.0.1:$port" "$dir/pgbouncer.log" 2>/dev/null && break
            port_in_use "$port" && { listening=1; break; }
            sleep 0.1
        done
        [[ -z "$listening" ]] || break
        # Another socket took the port between its choice and PgBouncer's bind (the local
        # port of an outgoing connection, say): this one goes, and another port is tried.
        stop_pid "$dir/pgbouncer.pid"
        port="$(free_port)"
        sed -i "s/^listen_port *=.*/listen_port = $port/" "$dir/pgbouncer.ini"
    done
    [[ -n "$listening" ]] || die "PgBouncer does not listen on a port (log: $dir/pgbouncer.log)"
    echo "$port"
}

# set_affinity SERVER_PORT CPUS: the database server listening on SERVER_PORT (its postmaster,
# named by its socket's lock file, and every process it has started: the new ones inherit it)
# and this script's caller run on CPUS.
set_affinity() {
    local lock="$VOSTREL_TEST_SOCKET_DIR/.s.PGSQL.$1.lock" postmaster pid
    postmaster="$(head -n 1 "$lock" 2>/dev/null || true)"
    for pid in $postmaster $(pgrep -P "${postmaster:-0}" || true) "$PPID"; do
        taskset -a -cp "$2" "$pid" >/dev/null 2>&1 || true
    done
}

down() {
    local dir="$1"
    [[ -n "$dir" && -d "$dir" ]] || return 0
    if [[ -f "$dir/own-core" ]]; then
        set_affinity "$(cat "$dir/own-core")" "0-$(( $(nproc) - 1 ))"
    fi
    stop_pid "$dir/pgbouncer.pid"
    rm -rf "$dir"
}

case "${1:-}" in
    up) shift; (( $# >= 5 )) || die "usage: $0 up DIR SERVER_PORT DBNAME CLIENTS ACCOUNT..."; up "$@" ;;
    down) shift; down "${1:-}" ;;
    *) die "usage: $0 up DIR SERVER_PORT DBNAME CLIENTS ACCOUNT... | down DIR" ;;
esac
