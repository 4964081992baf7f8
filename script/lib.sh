# Shared helpers of the project scripts; sourced, not run.
# Works as root (CI) and as an ordinary user: PostgreSQL refuses to run as root, so as root
# the cluster belongs to the `postgres` system user and its binaries run through runuser.

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PGBIN="${VOSTREL_PGBIN:-/usr/lib/postgresql/15/bin}"
PG_SUPERUSER=postgres
TERMINAL_ROLE=vostrel_terminal
# The local exchange of script/db and script/run (another port only if 54329 is taken).
LOCAL_PORT="${VOSTREL_LOCAL_PORT:-54329}"
LOCAL_DBNAME=vostrel

die() { echo "$(basename "$0"): $*" >&2; exit 1; }
note() { echo "== $*" >&2; }

is_root() { [[ "$(id -u)" == 0 ]]; }

# Runs a command as the owner of the database clusters.
as_pg() {
    if is_root; then
        # From / so that no tool trips over a working folder postgres cannot enter.
        (cd / && runuser -u postgres -- "$@")
    else
        "$@"
    fi
}

# Whether the cluster owner can reach a folder (as root the owner is `postgres`, who may
# not be able to traverse the repository's path).
pg_can_reach() {
    if is_root; then
        runuser -u postgres -- test -x "$1" 2>/dev/null
    else
        test -x "$1"
    fi
}

# Makes a folder that belongs to the cluster owner, readable by nobody else.
pg_mkdir() {
    mkdir -p "$1"
    if is_root; then
        chown postgres:postgres "$1"
    fi
    chmod 0700 "$1"
}

random_password() {
    if command -v openssl >/dev/null; then
        openssl rand -hex 24
    else
        head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n'
    fi
}

# stop_pid PIDFILE: the process named in PIDFILE stopped (TERM, then KILL after 20 s), and
# the file removed; nothing when there is no file.
stop_pid() {
    local pidfile="$1" pid i
    [[ -f "$pidfile" ]] || return 0
    pid="$(cat "$pidfile")"
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
    local p i
    for i in $(seq 1 200); do
        p=$(( 20000 + (RANDOM * 32768 + RANDOM) % 30000 ))
        if ! port_in_use "$p"; then
            echo "$p"
            return 0
        fi
    done
    die "no free TCP port found"
}

# cluster_init PGDATA PORT SOCKDIR [throwaway]
# A new cluster: the superuser `postgres` trusted over the Unix socket (a folder only the
# cluster owner can enter), password (SCRAM) authentication over TCP on 127.0.0.1.
cluster_init() {
    local pgdata="$1" port="$2" sockdir="$3" throwaway="${4:-}"
    pg_mkdir "$pgdata"
    pg_mkdir "$sockdir"
    as_pg "$PGBIN/initdb" -D "$pgdata" -U "$PG_SUPERUSER" -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 >/dev/null
    {
        echo "# Vostrel local exchange"
        echo "listen_addresses = '127.0.0.1'"
        echo "port = $port"
        echo "unix_socket_directories = '$sockdir'"
        echo "unix_socket_permissions = 0700"
        echo "max_connections = 200"
        echo "password_encryption = 'scram-sha-256'"
        if [[ -n "$throwaway" ]]; then
            echo "fsync = off"
            echo "synchronous_commit = off"
            echo "full_page_writes = off"
        fi
    } | as_pg tee -a "$pgdata/postgresql.conf" >/dev/null
}

cluster_running() {
    local pgdata="$1"
    [[ -f "$pgdata/PG_VERSION" ]] && as_pg "$PGBIN/pg_ctl" -D "$pgdata" status >/dev/null 2>&1
}

# cluster_start PGDATA LOGFILE
cluster_start() {
    local pgdata="$1" log="$2"
    if cluster_running "$pgdata"; then
        return 0
    fi
    if is_root; then
        touch "$log"
        chown postgres:postgres "$log"
    fi
    as_pg "$PGBIN/pg_ctl" -D "$pgdata" -l "$log" -w -t 60 start >/dev/null ||
        { tail -n 20 "$log" >&2 || true; die "the database server did not start (log: $log)"; }
}

cluster_stop() {
    local pgdata="$1"
    if cluster_running "$pgdata"; then
        as_pg "$PGBIN/pg_ctl" -D "$pgdata" -m fast -w -t 60 stop >/dev/null
    fi
}

# exchange_create SOCKDIR PORT DBNAME PASSWORD [template]
# Roles (once per cluster), the database, the exchange and its demo data. With "template"
# the database becomes a template for the tests' per-suite copies.
exchange_create() {
    local sockdir="$1" port="$2" db="$3" password="$4" template="${5:-}"
    local conn=(-h "$sockdir" -p "$port" -U "$PG_SUPERUSER")
    VOSTREL_TERMINAL_PASSWORD="$password" \
        psql -X -q -v ON_ERROR_STOP=1 "${conn[@]}" -d postgres -f "$REPO/exchange/roles.sql" >/dev/null
    psql -X -q -v ON_ERROR_STOP=1 "${conn[@]}" -d postgres -c "CREATE DATABASE \"$db\"" >/dev/null
    bash "$REPO/exchange/install.sh" --demo "${conn[@]}" "$db"
    if [[ -n "$template" ]]; then
        psql -X -q -v ON_ERROR_STOP=1 "${conn[@]}" -d postgres \
            -c "ALTER DATABASE \"$db\" IS_TEMPLATE true" >/dev/null
    fi
}

# tls_certs DIR: a throwaway certificate authority (DIR/ca.crt, ca.key) and a server
# certificate for 127.0.0.1 and localhost signed by it (DIR/server.crt, server.key), valid
# for 30 days. Certificates already in DIR that stay valid for another day are kept, so that
# clients trusting the authority go on trusting it.
tls_certs() {
    local dir="$1"
    mkdir -p "$dir"
    chmod 0755 "$dir"
    if [[ -s "$dir/server.key" ]] && openssl x509 -checkend 86400 -noout -in "$dir/ca.crt" >/dev/null 2>&1 &&
        openssl x509 -checkend 86400 -noout -in "$dir/server.crt" >/dev/null 2>&1; then
        return 0
    fi
    ( umask 077
      openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Vostrel throwaway CA" \
          -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
      openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
          -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > "$dir/server.ext"
      openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
          -days 30 -extfile "$dir/server.ext" -out "$dir/server.crt" 2>/dev/null ) ||
        die "could not make the TLS certificates (openssl)"
    chmod 0644 "$dir/ca.crt"
}

# tls_make DIR PGDATA: the certificates of tls_certs in DIR, the server's installed as the
# cluster's (PGDATA/server.crt, server.key) with ssl = on. Takes effect at the next start or
# reload. Plain connections stay possible: pg_hba.conf decides that.
tls_make() {
    local dir="$1" pgdata="$2"
    tls_certs "$dir"
    cp "$dir/server.crt" "$dir/server.key" "$pgdata/"
    if is_root; then
        chown postgres:postgres "$pgdata/server.crt" "$pgdata/server.key"
    fi
    chmod 0600 "$pgdata/server.key"
    if ! grep -q '^ssl = on' "$pgdata/postgresql.conf"; then
        echo "ssl = on" | as_pg tee -a "$pgdata/postgresql.conf" >/dev/null
    fi
}

# pgbouncer_config DBNAME PG_PORT LISTEN_PORT AUTH_FILE SOCKET_DIR [TLS_DIR]
# PgBouncer's configuration on stdout from the operators' template for a server and a
# listener on 127.0.0.1. With TLS_DIR (certificates of tls_certs) clients must use TLS with
# its server certificate and the pooler verifies the server's against its authority;
# without it the TLS settings are left out.
pgbouncer_config() {
    local db="$1" pg_port="$2" listen_port="$3" auth_file="$4" socket_dir="$5" tls="${6:-}"
    local drop_tls=()
    [[ -n "$tls" ]] || drop_tls=(-e '/^\(client\|server\)_tls_/d')
    sed -e "s|@DBNAME@|$db|g" \
        -e "s|@PG_HOST@|127.0.0.1|g" \
        -e "s|@PG_PORT@|$pg_port|g" \
        -e "s|@LISTEN_ADDR@|127.0.0.1|g" \
        -e "s|@LISTEN_PORT@|$listen_port|g" \
        -e "s|@AUTH_FILE@|$auth_file|g" \
        -e "s|@SOCKET_DIR@|$socket_dir|g" \
        -e "s|@TLS_CERT@|$tls/server.crt|g" \
        -e "s|@TLS_KEY@|$tls/server.key|g" \
        -e "s|@TLS_CA@|$tls/ca.crt|g" \
        "${drop_tls[@]}" "$REPO/exchange/ha/pgbouncer.ini.in"
}

# write_secret FILE CONTENT: a file only its owner can read.
write_secret() {
    local file="$1" content="$2"
    ( umask 077; printf '%s\n' "$content" > "$file.tmp" )
    chmod 0600 "$file.tmp"
    mv -f "$file.tmp" "$file"
}

# reserve_huge_pages PGDATA CONNECTIONS: room in the machine's huge pages for the shared
# memory of the (stopped) cluster in PGDATA run with up to CONNECTIONS connections, so that
# the server (huge_pages = try, its default) puts it there. With hundreds of connections
# every server process otherwise maps and faults in the shared buffers 4 kB at a time, and
# the kernel keeps and scans page tables for each of them: on a virtual machine those faults
# and scans stall the whole server now and then. Raises vm.nr_hugepages (machine-wide,
# until the next boot) when root; tells and goes on when it cannot.
reserve_huge_pages() {
    local pgdata="$1" connections="$2" pages total free
    pages="$(as_pg "$PGBIN/postgres" -D "$pgdata" -C shared_memory_size_in_huge_pages \
        -c max_connections="$connections" 2>/dev/null)" || pages=""
    [[ "$pages" =~ ^[0-9]+$ ]] && (( pages > 0 )) || { note "no huge pages on this machine"; return 0; }
    total="$(awk '/^HugePages_Total:/ {print $2}' /proc/meminfo)"
    free="$(awk '/^HugePages_Free:/ {print $2}' /proc/meminfo)"
    (( free >= pages )) && return 0
    if ! is_root || ! echo $(( total - free + pages )) > /proc/sys/vm/nr_hugepages 2>/dev/null; then
        note "shared memory in ordinary pages: could not reserve $pages huge pages (vm.nr_hugepages)"
        return 0
    fi
    free="$(awk '/^HugePages_Free:/ {print $2}' /proc/meminfo)"
    (( free >= pages )) || note "only $free of $pages huge pages could be reserved: shared memory in ordinary pages"
}

# testdb_up DIR [CONNECTIONS]: a throwaway cluster in DIR (which must exist) on a free port,
# with the roles and the template database `vostrel_tpl` (exchange + demo data) from which
# every test suite clones a database of its own. Exports the variables the test helpers
# read. With CONNECTIONS, its shared memory goes in huge pages reserved for a server of that
# many connections (reserve_huge_pages), for benchmarks that load it with hundreds.
testdb_up() {
    local dir="$1" connections="${2:-}" password port attempt
    chmod 0755 "$dir"
    if is_root; then
        chown postgres:postgres "$dir"
    fi
    cluster_init "$dir/pgdata" 0 "$dir/run" throwaway
    # TLS on the test server too, so that the terminal's verified connection is tested.
    tls_make "$dir/tls" "$dir/pgdata"
    password="$(random_password)"
    for attempt in 1 2 3 4 5; do
        port="$(free_port)"
        sed -i "s/^port = .*/port = $port/" "$dir/pgdata/postgresql.conf"
        if [[ -n "$connections" && "$attempt" == 1 ]]; then
            reserve_huge_pages "$dir/pgdata" "$connections"
        fi
        if as_pg "$PGBIN/pg_ctl" -D "$dir/pgdata" -l "$dir/postgres.log" -w -t 60 start >/dev/null 2>&1; then
            break
        fi
        port=""
    done
    [[ -n "$port" ]] || { tail -n 20 "$dir/postgres.log" >&2 || true; die "the test database server did not start"; }
    exchange_create "$dir/run" "$port" vostrel_tpl "$password" template

    export VOSTREL_TEST_SOCKET_DIR="$dir/run"
    export VOSTREL_TEST_PORT="$port"
    export VOSTREL_TEST_SUPERUSER="$PG_SUPERUSER"
    export VOSTREL_TEST_TEMPLATE=vostrel_tpl
    export VOSTREL_DB_ACCOUNT="$TERMINAL_ROLE"
    export VOSTREL_DB_PASSWORD="$password"
    export VOSTREL_DB_SSLMODE=disable
    export VOSTREL_TEST_SSLROOTCERT="$dir/tls/ca.crt"
    export VOSTREL_REGULATORS=1,2
}

testdb_down() {
    local dir="$1"
    [[ -n "$dir" && -d "$dir" ]] || return 0
    if [[ -f "$dir/pgdata/PG_VERSION" ]]; then
        as_pg "$PGBIN/pg_ctl" -D "$dir/pgdata" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

# The export lines of a test database, for developers running single suites.
testdb_exports() {
    local v
    for v in VOSTREL_TEST_SOCKET_DIR VOSTREL_TEST_PORT VOSTREL_TEST_SUPERUSER VOSTREL_TEST_TEMPLATE \
             VOSTREL_DB_ACCOUNT VOSTREL_DB_PASSWORD VOSTREL_DB_SSLMODE VOSTREL_TEST_SSLROOTCERT VOSTREL_REGULATORS; do
        printf 'export %s=%q\n' "$v" "${!v}"
    done
}

# pgBackRest: each exchange (the local one of script/db, the Patroni cluster of script/cluster)
# has one folder DIR of its own, owned by the cluster owner, with the configuration
# DIR/pgbackrest.conf, the repository, logs, locks and spool. The stanza is always `vostrel`.
BACKREST_STANZA=vostrel

# backrest DIR ARGS...: pgBackRest on DIR's configuration and the stanza, as the cluster owner.
backrest() {
    local dir="$1"; shift
    as_pg pgbackrest --config="$dir/pgbackrest.conf" --stanza="$BACKREST_STANZA" "$@"
}

# The archive_command (VERB archive-push) or restore_command (archive-get) of DIR's
# repository. The command runs in the server's data folder, which it names as the stanza's
# first server: one setting serves every member of a cluster whatever its data folder.
backrest_wal_command() {
    local dir="$1" verb="$2"
    case "$verb" in
        archive-push) echo "pgbackrest --config=$dir/pgbackrest.conf --stanza=$BACKREST_STANZA --pg1-path=\"\$(pwd -P)\" archive-push %p" ;;
        archive-get) echo "pgbackrest --config=$dir/pgbackrest.conf --stanza=$BACKREST_STANZA --pg1-path=\"\$(pwd -P)\" archive-get %f \"%p\"" ;;
    esac
}

# backrest_configure DIR SERVER...: the folder and its configuration; each SERVER is
# "DATA_DIR PORT SOCKET_DIR" of one PostgreSQL server of the exchange (pgBackRest backs up
# whichever of them is the primary).
backrest_configure() {
    local dir="$1"; shift
    local sub n=0 data port sock
    for sub in "" repo log lock spool; do pg_mkdir "$dir/$sub"; done
    {
        echo "[global]"
        echo "repo1-path=$dir/repo"
        echo "repo1-retention-full=2"
        echo "log-path=$dir/log"
        echo "lock-path=$dir/lock"
        echo "spool-path=$dir/spool"
        echo "log-level-console=warn"
        echo "start-fast=y"
        echo "archive-check=y"
        echo
        echo "[$BACKREST_STANZA]"
        for sub in "$@"; do
            read -r data port sock <<<"$sub"
            n=$(( n + 1 ))
            echo "pg$n-path=$data"
            echo "pg$n-port=$port"
            echo "pg$n-socket-path=$sock"
            echo "pg$n-user=$PG_SUPERUSER"
        done
    } | as_pg tee "$dir/pgbackrest.conf.tmp" >/dev/null
    as_pg mv -f "$dir/pgbackrest.conf.tmp" "$dir/pgbackrest.conf"
}

# backrest_flush DIR SOCKET_DIR PORT: on a running primary, a last commit record (so that
# recovery to any time up to now finds a transaction after its target and stops there) and
# the current WAL segment switched and archived (pgbackrest check waits for it).
backrest_flush() {
    local dir="$1" sock="$2" port="$3"
    psql -X -q -tA -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U "$PG_SUPERUSER" -d postgres \
        -c "SELECT txid_current()" >/dev/null
    backrest "$dir" check >/dev/null
}

# restore_target USAGE ARGS...: TIME of the arguments "--to TIME" of a restore; other
# arguments are refused with USAGE.
restore_target() {
    local usage="$1" target=""; shift
    while (( $# > 0 )); do
        case "$1" in
            --to) target="${2:-}"; shift 2 || shift ;;
            *) die "usage: $usage" ;;
        esac
    done
    echo "$target"
}

# backrest_backups DIR: one line per backup of DIR's repository, oldest first: when it ended
# (seconds since the epoch; pgBackRest records whole seconds, so the end is before the next
# one) and its label.
backrest_backups() {
    backrest "$1" info --output=json | python3 -c '
import json, sys
for stop, label in sorted((b["timestamp"]["stop"], b["label"]) for s in json.load(sys.stdin) for b in s.get("backup", [])):
    print(stop, label)'
}

# backrest_set_for DIR EPOCH: the label of the newest backup that ended before EPOCH (the one
# a restore to that time starts from).
backrest_set_for() {
    backrest_backups "$1" | awk -v at="$2" '$1 + 1 <= at { label = $2 } END { print label }'
}

# backrest_check_target DIR TIME: refuses a restore target that no backup of DIR reaches:
# not a time, earlier than the end of the oldest backup, or later than now. Prints the
# target as seconds since the epoch.
backrest_check_target() {
    local dir="$1" target="$2" at oldest now
    [[ -n "$target" ]] || die "no time given (--to '2026-12-17 10:15:00+00')"
    at="$(date -d "$target" +%s.%N 2>/dev/null)" || die "not a time: '$target'"
    oldest="$(backrest_backups "$dir" | awk 'NR == 1 { print $1 + 1 }')"
    [[ -n "$oldest" ]] || die "no backup yet: nothing to restore from"
    now="$(date +%s.%N)"
    if awk -v a="$at" -v o="$oldest" 'BEGIN { exit !(a < o) }'; then
        die "$target is before the end of the oldest backup ($(date -u -d "@$oldest" '+%F %T+00')): no backup reaches it"
    fi
    if awk -v a="$at" -v n="$now" 'BEGIN { exit !(a > n) }'; then
        die "$target is in the future"
    fi
    echo "$at"
}
