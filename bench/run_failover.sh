#!/usr/bin/env bash
# Failover time of the highly available exchange: a cluster of its own (script/cluster on
# other loopback ports and a throwaway folder), 16 clients committing through libpq's
# multi-host string, kill -9 of the primary's postmaster; the time from the kill to the
# first commit after it. Also checks that every confirmed commit is on the new primary.
#   bench failover_seconds ratio <seconds> target <=15
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../script/lib.sh"

bash "$REPO/script/deps" ha
export VOSTREL_CLUSTER_PORT="${VOSTREL_BENCH_CLUSTER_PORT:-56400}"
VOSTREL_CLUSTER_DIR="$(mktemp -d "${TMPDIR:-/tmp}/vostrel-bench-cluster.XXXXXX")"
export VOSTREL_CLUSTER_DIR
trap 'bash "$REPO/script/cluster" destroy >/dev/null 2>&1 || true; rm -rf "$VOSTREL_CLUSTER_DIR"' EXIT

bash "$REPO/script/cluster" up >/dev/null
result="$(bash "$REPO/script/cluster" check | tail -n 1)"
echo "$result"
seconds="$(sed -n 's/.*first commit on the new primary \([0-9.]*\) s after the kill.*/\1/p' <<<"$result")"
[[ -n "$seconds" ]] || { echo "no commit after the kill" >&2; exit 1; }
printf 'bench failover_seconds ratio %.2f target <=15\n' "$seconds"
