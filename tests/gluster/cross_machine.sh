#!/usr/bin/env bash
# The multi-user tests across two machines: run inside env.sh (env.sh run --
# tests/gluster/cross_machine.sh BUILD_DIR [TEST ARGS...]). Each suite runs on
# machine A with its directory on the volume, and the other programs it forks
# enter machine B's mount namespace (ZR_TEST_PEER_MNTNS), where the same
# directory is seen through the other mount.
#
#   cross_machine.sh BUILD_DIR SUITE [GTEST ARGS...]
set -euo pipefail
build=$1
suite=$2
shift 2
: "${ZR_GLUSTER_NSENTER_A:?run this inside tests/gluster/env.sh run}"
# The mount namespace of B, from its prefix "nsenter --mount=PATH --wd=. --".
peer_ns=
for word in $ZR_GLUSTER_NSENTER_B; do
  case "$word" in --mount=*) peer_ns=${word#--mount=} ;; esac
done
[ -n "$peer_ns" ] || { echo "cross_machine.sh: no mount namespace in ZR_GLUSTER_NSENTER_B" >&2; exit 2; }
# shellcheck disable=SC2086
exec $ZR_GLUSTER_NSENTER_A env TMPDIR="$ZR_GLUSTER_DIR" ZR_TEST_PEER_MNTNS="$peer_ns" \
  "$build/tests/$suite" "$@"
