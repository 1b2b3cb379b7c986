#!/bin/bash
# Runs a command in a network namespace of its own, with only its loopback up,
# where the system allows it; elsewhere it runs as is. Nothing it listens on
# meets another run on the same machine (two clones, a zrsim or a Tango
# database left running). Root needs no user namespace (and gets none inside
# a chroot). Usage: isolated.sh COMMAND [ARG...]
namespaces=(--net)
[ "$(id -u)" -eq 0 ] || namespaces=(--user --map-root-user --net)
if unshare "${namespaces[@]}" true 2>/dev/null && command -v ip >/dev/null; then
  exec unshare "${namespaces[@]}" bash -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
echo "isolated.sh: no network namespace here; $1 shares the machine's loopback" >&2
exec "$@"
