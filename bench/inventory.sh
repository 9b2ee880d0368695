#!/usr/bin/env bash
# Times the interface tree with 101 interfaces and a 1 MB dhclient.leases:
#   bench/inventory.sh BUILD_DIR [benchmark options...]
# Makes a network namespace of its own with 100 devices (dummies, or bridges
# where the kernel has no dummy driver) each with an IPv4 address, plus its
# loopback, runs BUILD_DIR/bench/inventory_tree inside it and removes the
# namespace at the end. Needs the right to make namespaces (root).
set -euo pipefail
build=${1:?usage: bench/inventory.sh BUILD_DIR [benchmark options...]}
shift
binary="$build/bench/inventory_tree"
[ -x "$binary" ] || { echo "no $binary: build with -DQUILLPOST_BUILD_BENCH=ON" >&2; exit 1; }

ns="qp-bench-inv-$$"
if ! ip netns add "$ns" 2>/tmp/"$ns".err; then
    echo "skipped: network namespaces refused here: $(cat /tmp/"$ns".err)" >&2
    rm -f /tmp/"$ns".err
    exit 0
fi
rm -f /tmp/"$ns".err
trap 'ip netns del "$ns"' EXIT

kind=dummy
ip -n "$ns" link add qbprobe type dummy 2>/dev/null || kind=bridge
ip -n "$ns" link del qbprobe 2>/dev/null || true
batch=$(mktemp)
for i in $(seq 0 99); do
    echo "link add qb$i type $kind"
    echo "addr add 10.77.$i.1/24 dev qb$i"
done >"$batch"
ip -n "$ns" -batch "$batch"
rm -f "$batch"
ip -n "$ns" addr add 127.0.0.1/8 dev lo
ip -n "$ns" link set lo up

echo "$(ip -n "$ns" -o link | wc -l) interfaces ($kind devices and lo) in $ns"
ip netns exec "$ns" "$binary" "$@"
