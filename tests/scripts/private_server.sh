#!/usr/bin/env bash
# The scripts' private PostgreSQL server, started from a working folder its user
# may not enter (as root, a clone in /root or in a folder of mode 0700): it must
# start, answer on its socket, and leave nothing behind once stopped by its
# folder, as bench/ratios stops it.
#   private_server.sh SOURCE_DIR      (exit 77: no PostgreSQL server installed)
set -euo pipefail
source_dir=$(realpath "$1")
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || exit 77

fail() { echo "private_server: $*" >&2; exit 1; }

closed=$(mktemp -d)
trap 'rm -rf "$closed"' EXIT
chmod 700 "$closed"
# Started in a shell of its own that then ends, as bench/ratios starts it.
started=$(cd "$closed" && bash -c '. "$0/scripts/common.sh"
  qel_pg_start 2>"$1" || { qel_pg_stop; exit 1; }
  printf "%s\n%s\n" "$QEL_PG_ROOT" "$QEL_TEST_PG"' "$source_dir" "$closed.err") ||
  { cat "$closed.err" >&2; rm -f "$closed.err"; fail "the server did not start"; }
root=$(sed -n 1p <<<"$started")
server=$(sed -n 2p <<<"$started")
stop() { (. "$source_dir/scripts/common.sh"; qel_pg_stop "$root"); }
trap 'stop; rm -rf "$closed" "$closed.err"' EXIT

# A start that went well says nothing.
[ ! -s "$closed.err" ] || fail "the start complained: $(cat "$closed.err")"

case $root in
  "$source_dir"/* | "$closed"/*) fail "the cluster lives in the caller's folder: $root" ;;
esac
[ "$(stat -c %a "$root")" = 700 ] || fail "the cluster's folder is open to others: $(stat -c %a "$root")"
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
answer=$("$bin/psql" "$server" -Atc "select 6 * 7") || fail "no answer on $server"
[ "$answer" = 42 ] || fail "unexpected answer: $answer"
pid=$(head -n 1 "$root/data/postmaster.pid")

stop
[ ! -e "$root" ] || fail "the cluster's folder is left behind: $root"
# pg_ctl returns once the server has removed its pid file, a moment before its
# process has gone.
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null || fail "the server still runs (process $pid)"

# A folder that qel_pg_start did not make is never removed.
keep=$(mktemp -d)
(. "$source_dir/scripts/common.sh"; qel_pg_stop "$keep")
[ -d "$keep" ] || fail "qel_pg_stop removed a folder of someone else's: $keep"
rmdir "$keep"
