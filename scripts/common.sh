# Shared by ./scripts/example and ./scripts/test: install what a fresh Debian machine lacks.
# shellcheck shell=bash

qel_packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
              libbenchmark-dev libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev python3 tzdata)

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
