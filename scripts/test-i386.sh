#!/usr/bin/env bash
# Builds the default preset as i386 and runs all its tests there, in a Debian i386 root of its own.
#
# The root is made with debootstrap from the machine's own Debian mirror (read from its apt
# sources), kept at $FMDB_I386_ROOT (default /var/cache/fmdb/i386-root) and made again when the
# package list of setup.sh, the suite or the apt sources change. The repository is bound into the
# root at its own path, setup.sh installs the i386 packages there, and the "i386" preset builds in
# build/i386. The FMDB_* and PG* variables reach the tests unchanged; the root shares the
# machine's network (a server on loopback answers) and its /tmp (socket folders, password files).
# Needs root for the mounts and the chroot. FMDB_I386_JOBS sets the build jobs (default: all cores)
# and the test jobs (default: the preset's, as for the other presets: the tests mostly wait).
# Every mount is undone on every way out.
#
# With arguments, runs them in the repository inside the root instead of the build and the tests,
# e.g. "scripts/test-i386.sh ctest --preset i386 -R IdTable" or "scripts/test-i386.sh bash".
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd -P)
root=${FMDB_I386_ROOT:-/var/cache/fmdb/i386-root}
suite=bookworm
jobs=${FMDB_I386_JOBS:-$(nproc)}
test_jobs=${FMDB_I386_JOBS:-}
# Raised when the way the root is prepared changes, so cached roots are made again.
root_format=1

say() { echo "test-i386: $*"; }
fail() {
    echo "test-i386: $*" >&2
    exit 1
}

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env "$0" "$@"
fi

for tool in debootstrap chroot setarch flock mountpoint; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh first"
done

# Prints "URI SUITE COMPONENTS..." for each enabled binary source of the suite and of its
# -updates and -security suites, from the one-line and the deb822 source files apt reads.
apt_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v suite="$suite" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) {
                    options = ""
                    while ($i !~ /\]$/) options = options " " $(i++)
                    options = options " " $(i++)
                    if (options ~ /arch=/ && options !~ /i386/) next
                }
                uri = $i
                s = $(i + 1)
                if (s != suite && index(s, suite "-") != 1) next
                line = uri " " s
                for (j = i + 2; j <= NF && $j !~ /^#/; j++) line = line " " $j
                print line
            }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$suite" '
            function flush(   nu, ns, i, j, us, ss) {
                if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no" &&
                    (arches == "" || arches ~ /i386/)) {
                    nu = split(uris, us, " ")
                    ns = split(suites, ss, " ")
                    for (i = 1; i <= nu; i++)
                        for (j = 1; j <= ns; j++)
                            if (ss[j] == suite || index(ss[j], suite "-") == 1)
                                print us[i] " " ss[j] " " components
                }
                types = uris = suites = components = arches = enabled = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]*#/ || /^[ \t]/ { next }
            {
                key = tolower($1)
                sub(/:$/, "", key)
                $1 = ""
                sub(/^[ \t]+/, "")
                if (key == "types") types = $0
                else if (key == "uris") uris = $0
                else if (key == "suites") suites = $0
                else if (key == "components") components = $0
                else if (key == "architectures") arches = $0
                else if (key == "enabled") enabled = $0
            }
            END { flush() }' "$f"
    done
}

sources=$(apt_sources)
mirror=$(awk -v suite="$suite" '$2 == suite { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || fail "no Debian $suite source in /etc/apt/sources.list or sources.list.d"
stamp=$(printf 'format %s\nsuite %s\n%s\n%s\n' "$root_format" "$suite" "$sources" \
    "$("$repo/scripts/setup.sh" --list)" | sha256sum | cut -d' ' -f1)

# One run at a time uses the root. The programs in the root do not inherit the lock's descriptor,
# so a process left running there cannot hold it.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
if ! flock -n 9; then
    say "waiting for another run to leave $root"
    flock 9
fi

mounted=()
unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" ||
            echo "test-i386: could not unmount ${mounted[i]}" >&2
    done
    mounted=()
}
trap unmount_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# mount_into SOURCE TARGET [mount options...]: mounts and records the target for unmount_all.
mount_into() {
    local source=$1 target=$2
    shift 2
    mkdir -p "$target"
    mount "$@" "$source" "$target"
    mounted+=("$target")
}

# Removes a root folder; refuses while anything is mounted below it, so a bound repository or
# /tmp can never be deleted through it.
remove_root() {
    local dir=$1
    [ -e "$dir" ] || return 0
    if awk -v d="$dir" '$2 == d || index($2, d "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mounts; then
        fail "$dir still has mounts below it; unmount them first"
    fi
    rm -rf --one-file-system "$dir"
}

# A run that was killed outright left its mounts: the lock is ours, so nobody uses them.
while IFS= read -r stale; do
    stale=$(printf '%b' "$stale")
    say "unmounting $stale, left by an earlier run"
    umount "$stale" 2>/dev/null || umount -l "$stale"
done < <(awk -v d="$root" 'index($2, d "/") == 1 { print $2 }' /proc/self/mounts | sort -r)

started=$SECONDS
fresh=0
if [ ! -f "$root/.fmdb-stamp" ] || [ "$(cat "$root/.fmdb-stamp")" != "$stamp" ]; then
    say "making the i386 root at $root from $mirror"
    remove_root "$root.new"
    # apt in the root needs the certificates for a mirror reached over https.
    include=()
    if grep -q '^https://' <<<"$sources"; then
        include=(--include=ca-certificates)
    fi
    debootstrap --arch=i386 --variant=minbase "${include[@]}" "$suite" "$root.new" "$mirror" \
        >"$root.log" 2>&1 || fail "debootstrap failed; see $root.log"
    awk '{ print "deb " $0 }' <<<"$sources" >"$root.new/etc/apt/sources.list"
    # Packages installed here start no services.
    printf '#!/bin/sh\nexit 101\n' >"$root.new/usr/sbin/policy-rc.d"
    chmod 755 "$root.new/usr/sbin/policy-rc.d"
    remove_root "$root"
    mv "$root.new" "$root"
    fresh=1
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount_into proc "$root/proc" -t proc
mount_into /dev "$root/dev" --bind
mount_into /dev/pts "$root/dev/pts" --bind
if mountpoint -q /dev/shm; then
    mount_into /dev/shm "$root/dev/shm" --bind
fi
mount_into /tmp "$root/tmp" --bind
mount_into "$repo" "$root$repo" --bind

# The chroot starts from a clean environment with the test settings of this one.
environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
    LANG=C.UTF-8 "CI=${CI:-}")
while IFS= read -r name; do
    case "$name" in
    FMDB_* | PG*) environment+=("$name=${!name}") ;;
    esac
done < <(compgen -e)

# in_root SCRIPT [ARGS...]: runs SCRIPT in the root with $1 the repository, $2 the build jobs,
# $3 the test jobs (empty: the preset's), then ARGS. Under setarch the programs there see an i686 machine, as on a 32-bit host.
in_root() {
    local script=$1
    shift
    setarch i686 chroot "$root" /usr/bin/env -i "${environment[@]}" /bin/bash -c "$script" _ \
        "$repo" "$jobs" "$test_jobs" "$@" 9>&-
}

in_root 'cd "$1" && ./scripts/setup.sh'
if [ "$fresh" -eq 1 ]; then
    echo "$stamp" >"$root/.fmdb-stamp"
fi
prepared=$SECONDS
say "root ready in $((prepared - started)) s"

if [ $# -gt 0 ]; then
    in_root 'cd "$1" && shift 3 && exec "$@"' "$@"
    exit
fi
in_root 'set -e
    cd "$1"
    cmake --preset i386
    cmake --build --preset i386 -j "$2"
    ctest --preset i386 ${3:+-j "$3"}'
say "built and tested in $((SECONDS - prepared)) s ($((SECONDS - started)) s in all)"
