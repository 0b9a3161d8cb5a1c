#!/usr/bin/env bash
# The scripts' private PostgreSQL server, started from a working folder its user
# may not enter (as root, a clone in /root or in a folder of mode 0700): it must
# start, answer on its socket, and leave nothing behind once stopped by its
# folder, as bench/ratios stops it. Its folder lies under TMPDIR: the caller's,
# and then a folder of this test's own whose path holds blanks; a TMPDIR where
# no folder can be made, one too long for the socket's path, or (as root) one
# the server's user may not pass through, fails the start at once, saying so
# and what to set, and leaves nothing behind.
#   private_server.sh SOURCE_DIR      (exit 77: no PostgreSQL server installed)
set -euo pipefail
source_dir=$(realpath "$1")
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || exit 77

fail() { echo "private_server: $*" >&2; exit 1; }

closed=$(mktemp -d)
own=$(mktemp -d)
trap 'rm -rf "$closed" "$closed.err" "$closed.out" "$own"' EXIT
chmod 700 "$closed"
# Others may pass through the test's own TMPDIR (the server's user, as root).
chmod 711 "$own"
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

# Starts the server in a shell of its own that then ends, as bench/ratios
# starts it, with TMPDIR $1 (the caller's when empty); sets root and server, or
# answers 1 with what the start said in $closed.err.
start() {
  (cd "$closed" && if [ -n "$1" ]; then export TMPDIR=$1; fi && bash -c '. "$0/scripts/common.sh"
    qel_pg_start 2>"$1" || { qel_pg_stop; exit 1; }
    printf "%s\n%s\n" "$QEL_PG_ROOT" "$QEL_TEST_PG"' "$source_dir" "$closed.err") >"$closed.out" || return 1
  root=$(sed -n 1p "$closed.out")
  server=$(sed -n 2p "$closed.out")
}
stop() { (. "$source_dir/scripts/common.sh"; qel_pg_stop "$root"); }

for tmpdir in "" "$own/a folder of its own"; do
  [ -z "$tmpdir" ] || mkdir -m 755 "$tmpdir"
  start "$tmpdir" || { cat "$closed.err" >&2; fail "the server did not start (TMPDIR: ${tmpdir:-unchanged})"; }
  trap 'stop; rm -rf "$closed" "$closed.err" "$closed.out" "$own"' EXIT

  # A start that went well says nothing.
  [ ! -s "$closed.err" ] || fail "the start complained: $(cat "$closed.err")"

  case $root in
    "$source_dir"/* | "$closed"/*) fail "the cluster lives in the caller's folder: $root" ;;
  esac
  case $tmpdir in
    "") ;;
    *) [ "$(dirname "$root")" = "$tmpdir" ] || fail "the cluster's folder is not under TMPDIR $tmpdir: $root" ;;
  esac
  [ "$(stat -c %a "$root")" = 700 ] || fail "the cluster's folder is open to others: $(stat -c %a "$root")"
  answer=$("$bin/psql" "$server" -Atc "select 6 * 7") || fail "no answer on $server"
  [ "$answer" = 42 ] || fail "unexpected answer: $answer"
  pid=$(head -n 1 "$root/data/postmaster.pid")

  stop
  [ ! -e "$root" ] || fail "the cluster's folder is left behind: $root"
  # pg_ctl returns once the server has removed its pid file, a moment before its
  # process has gone.
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$pid" 2>/dev/null || fail "the server still runs (process $pid)"
  trap 'rm -rf "$closed" "$closed.err" "$closed.out" "$own"' EXIT
done
[ -z "$(ls -A "$own/a folder of its own")" ] || fail "the start left something in its TMPDIR"

# Where no folder can be made, where the socket's path would be too long for
# the system (a TMPDIR of 88 bytes), and (as root) where the server's user may
# not pass: the start fails, names the reason and what to set, and leaves
# nothing.
long=$(realpath "$own")/
while [ ${#long} -lt 88 ]; do long+=x; done
mkdir "$long"
refused=("$own/no such folder:cannot make the cluster's folder under $own/no such folder (TMPDIR): set TMPDIR"
         "$long:set TMPDIR to a folder whose path is at most 70 bytes long")
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 700 "$own/private"
  refused+=("$own/private:cannot reach")
fi
for case in "${refused[@]}"; do
  tmpdir=${case%%:*} said=${case#*:}
  ! start "$tmpdir" || { stop; fail "the server started under TMPDIR $tmpdir"; }
  grep -qF "$said" "$closed.err" || fail "the start under TMPDIR $tmpdir did not say \"$said\": $(cat "$closed.err")"
  [ ! -e "$tmpdir" ] || [ -z "$(ls -A "$tmpdir")" ] || fail "the start left something in $tmpdir: $(ls -A "$tmpdir")"
done

# A folder that qel_pg_start did not make is never removed.
keep=$(mktemp -d)
(. "$source_dir/scripts/common.sh"; qel_pg_stop "$keep")
[ -d "$keep" ] || fail "qel_pg_stop removed a folder of someone else's: $keep"
rmdir "$keep"
