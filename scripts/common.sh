# Shared by ./scripts/example and ./scripts/test: install what a fresh Debian machine lacks.
# shellcheck shell=bash

qel_packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
              libbenchmark-dev libsqlite3-dev libpq-dev postgresql pkg-config nlohmann-json3-dev
              libcurl4-openssl-dev libre2-dev python3 tzdata locales)

qel_install_missing() {
  local missing=() p
  for p in "${qel_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# QEL_JOBS caps the parallel build and test jobs on a machine shared with other work.
qel_jobs() { echo "${QEL_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# A private PostgreSQL server for one run, reached as QEL_TEST_PG: a cluster in a
# folder made for the run under TMPDIR (/tmp when it is unset), listening only on
# a Unix socket in it. Not in the build tree: under root the cluster belongs to a
# system user made for it (the server refuses to run as root), and that user may
# not enter the clone's folder (/root, or any folder of mode 0700). The socket's
# path must fit in the 107 bytes the system gives one, so a long TMPDIR is
# refused before the server is tried. qel_pg_stop stops the server and removes
# the folder; callers trap EXIT before they start it.
qel_pg_start() {
  local root bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    echo "qel_pg_start: no PostgreSQL server under /usr/lib/postgresql (package postgresql)" >&2
    return 1
  fi
  QEL_PG_USER=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    QEL_PG_USER=qelpg
    id -u qelpg >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin qelpg
  fi
  if ! root=$(mktemp -d --tmpdir qel-pg.XXXXXXXX) || ! root=$(realpath "$root"); then
    echo "qel_pg_start: cannot make the cluster's folder under ${TMPDIR:-/tmp} (TMPDIR):" \
         "set TMPDIR to a folder you may write in" >&2
    return 1
  fi
  QEL_PG_ROOT=$root QEL_PG_BIN=$bin
  # The server and libpq name the socket .s.PGSQL.<port> in the socket folder.
  local socket_path=$root/socket/.s.PGSQL.5432 bytes over
  bytes=$(printf %s "$socket_path" | wc -c)
  over=$((bytes - 107))
  if [ "$over" -gt 0 ]; then
    local parent=${root%/*}
    echo "qel_pg_start: the server's socket would be $socket_path, $bytes bytes, over the 107 a" \
         "socket's path may hold: set TMPDIR to a folder whose path is at most" \
         "$(($(printf %s "$parent" | wc -c) - over)) bytes long (now $parent)" >&2
    return 1
  fi
  # pg_ctl hands the server's settings and log to a shell in quotes, and libpq
  # reads a comma as the end of a host's name.
  case $root in
    *[\'\",]*)
      echo "qel_pg_start: the server cannot use a folder whose path holds ' \" or , ($root): set TMPDIR to another" >&2
      return 1
      ;;
  esac
  mkdir "$root/socket" "$root/locale"
  chmod 700 "$root/socket"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$QEL_PG_USER" "$root"
    if ! runuser -u "$QEL_PG_USER" -- test -w "$root/socket"; then
      echo "qel_pg_start: the server's user $QEL_PG_USER cannot reach $root: others may not pass" \
           "through ${TMPDIR:-/tmp} or a folder above it; set TMPDIR to a folder they may pass" >&2
      return 1
    fi
  fi
  # A locale whose letters beyond ASCII fold in one byte each (a database in
  # LATIN1 may take it), made for the server alone in the cluster's folder
  # while initdb runs: the machine's own locales stay as they are.
  qel_pg_as localedef -i fr_FR -f ISO-8859-1 "$root/locale/fr_FR.ISO-8859-1" >"$root/localedef.log" 2>&1 &
  local localedef=$!
  if ! qel_pg_as "$bin/initdb" -D "$root/data" -U qel --auth=trust -E UTF8 --locale=C \
      >"$root/initdb.log" 2>&1; then
    echo "qel_pg_start: initdb failed:" >&2
    cat "$root/initdb.log" >&2
    return 1
  fi
  # Without it (no locale sources), the tests that want it say they did not run.
  local locales=()
  wait "$localedef" || true
  if [ -f "$root/locale/fr_FR.ISO-8859-1/LC_CTYPE" ]; then locales=("LOCPATH=$root/locale:/usr/lib/locale"); fi
  # Durability is of no use to a cluster thrown away after the run.
  if ! qel_pg_as env "${locales[@]}" "$bin/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$root/socket' -c unix_socket_permissions=0700 \
          -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200 -c max_prepared_transactions=20" \
      start >/dev/null; then
    echo "qel_pg_start: the server did not start; its log:" >&2
    cat "$root/server.log" >&2
    return 1
  fi
  if ! qel_pg_as "$bin/createdb" -h "$root/socket" -U qel qel_test; then
    echo "qel_pg_start: cannot create the test database; the server log:" >&2
    cat "$root/server.log" >&2
    return 1
  fi
  # libpq reads a value in quotes, backslashes and quotes escaped: TMPDIR may hold blanks.
  local host=${root//\\/\\\\}/socket
  export QEL_TEST_PG="host='${host//\'/\\\'}' user=qel dbname=qel_test"
}

# Runs a server program as the cluster's user, from the cluster's folder: the
# server's programs change back to the working directory after finding their own
# location, and complain when that user may not enter the caller's.
qel_pg_as() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd "$QEL_PG_ROOT" && runuser -u "$QEL_PG_USER" -- "$@")
  else
    (cd "$QEL_PG_ROOT" && "$@")
  fi
}

# Stops the server qel_pg_start started, or the one of the cluster in folder $1,
# and removes its folder.
qel_pg_stop() {
  if [ -n "${1:-}" ]; then
    QEL_PG_ROOT=$(realpath -m "$1")
    QEL_PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    QEL_PG_USER=$(stat -c %U "$QEL_PG_ROOT/data" 2>/dev/null || id -un)
  fi
  [ -n "${QEL_PG_ROOT:-}" ] || return 0
  if [ -f "$QEL_PG_ROOT/data/postmaster.pid" ]; then
    qel_pg_as "$QEL_PG_BIN/pg_ctl" -D "$QEL_PG_ROOT/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  # Only a folder qel_pg_start made is removed, whatever $1 named.
  case ${QEL_PG_ROOT##*/} in
    qel-pg.????????) rm -rf "$QEL_PG_ROOT" ;;
  esac
  QEL_PG_ROOT=
}
