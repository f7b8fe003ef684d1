#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing fmdb need, skipping those already
# installed. Runs apt-get as root, through sudo when started by another user.
# "setup.sh --list" prints the package list, one a line, and installs nothing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libace-dev libsqlite3-dev libssl-dev libinih-dev libspdlog-dev libfmt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    postgresql-15 libpq-dev openssl pgbouncer
    libcli11-dev nlohmann-json3-dev libcsv-dev help2man
    clang libclang-rt-14-dev
    debootstrap
    valgrind
)
# The cluster manager and its store, for the cluster test, where the distribution builds them.
case "$(dpkg --print-architecture)" in
    amd64 | arm64) packages+=(patroni etcd-server etcd-client) ;;
esac

if [ "${1:-}" = "--list" ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#packages[@]} packages are installed"
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
