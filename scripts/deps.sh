#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# only those that are missing. Needs root (or sudo) when something is missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    uuid-dev libssl-dev libcli11-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev qt6-svg-dev fonts-liberation
    clang libclang-rt-14-dev clang-format clang-tidy
    socat netcat-openbsd iproute2 nftables xvfb xauth xdotool imagemagick strace bindfs
    scdoc librsvg2-bin desktop-file-utils appstream lintian dpkg-dev file man-db bash-completion
    libavahi-client-dev avahi-daemon avahi-utils dbus-daemon util-linux
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# avahi-daemon is installed for the discovery tests, which run it only inside
# network namespaces of their own. Debian starts a service on install where it
# can: a policy-rc.d refuses that for the length of the install, and a daemon
# that started anyway (systemd socket or bus activation) is stopped and masked.
new_avahi=0
[[ " ${missing[*]} " == *" avahi-daemon "* ]] && new_avahi=1
own_policy=0
if [ $new_avahi -eq 1 ] && [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${sudo_cmd[@]}" chmod 755 /usr/sbin/policy-rc.d
    own_policy=1
fi
remove_policy() {
    if [ $own_policy -eq 1 ]; then
        "${sudo_cmd[@]}" rm -f /usr/sbin/policy-rc.d
        own_policy=0
    fi
}
trap remove_policy EXIT

"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

if [ $new_avahi -eq 1 ]; then
    if [ -d /run/systemd/system ]; then
        "${sudo_cmd[@]}" systemctl disable --now avahi-daemon.socket avahi-daemon.service >/dev/null 2>&1 || true
        "${sudo_cmd[@]}" systemctl mask avahi-daemon.socket avahi-daemon.service >/dev/null 2>&1 || true
    fi
    # Only the machine's own daemon uses this pid file; the tests' daemons keep theirs in a private /run.
    "${sudo_cmd[@]}" avahi-daemon --kill >/dev/null 2>&1 || true
    if avahi-daemon --check 2>/dev/null; then
        echo "deps.sh: avahi-daemon is running on this machine; stop it" >&2
        exit 1
    fi
fi
