# What scripts/pg.sh and scripts/pg-pair.sh share: the server's binaries and users, running as the
# server's user, making that user, and finding a free port. Sourced; set `script` to the caller's
# name (for its error lines) before sourcing.

bin="${FMDB_PG_BIN:-/usr/lib/postgresql/15/bin}"
os_user="fmdbpg"
superuser="fmdb"

die() {
    echo "$script: $*" >&2
    exit 1
}

# Runs a command as the server's user (the server refuses root).
as_server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u "$os_user" -- "$@"
    else
        "$@"
    fi
}

# Checks that the server is installed and, as root, makes its user when missing.
prepare_server_user() {
    [ -x "$bin/initdb" ] || die "no PostgreSQL 15 server in $bin (run scripts/setup.sh)"
    if [ "$(id -u)" -eq 0 ] && ! id "$os_user" >/dev/null 2>&1; then
        useradd --system --no-create-home --shell /usr/sbin/nologin "$os_user" ||
            die "cannot create the user $os_user"
    fi
}

# A port on 127.0.0.1 that nothing listens on: a connection to it is refused at once. It is
# taken below the kernel's range of ephemeral ports, since a port in that range may be the local
# end of any outgoing connection (the tests open thousands), which no connection test shows and
# which makes the server's bind fail. (Bash alone, so the scripts need nothing beyond what
# setup.sh installs, in the i386 root too.)
free_port() {
    local port attempt low=32768 high=60999 first=10000 span
    read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
    span=$((low - first))
    if [ "$span" -lt 1000 ]; then
        first=$((high + 1)) # a range that starts low: the ports above it
        span=$((65536 - first))
        [ "$span" -ge 1000 ] || { first=20000 span=40000; } # no room outside it: any port
    fi
    for attempt in $(seq 1 200); do
        port=$((first + RANDOM % span))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    echo "no free port found on 127.0.0.1" >&2
    return 1
}
