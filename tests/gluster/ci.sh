#!/usr/bin/env bash
# The checks across two machines that CI runs, each in an environment of its
# own (env.sh): a GlusterFS replica-3 volume with the settings that
# docs/several-machines.md gives, seen through two mounts.
#
#   ci.sh BUILD_DIR
#
#  1. The coherence check of the mounts (env.sh check).
#  2. The multi-user suites with this program on one mount and the programs
#     it starts on the other: multiuser_test whole (its killed writer among
#     them), maint_multiuser_test whole, and the multi-user runs of
#     crash_test.
#  3. That the settings matter: on a volume with GlusterFS's default settings
#     the test of eight programs adding at once must find records lost or
#     misplaced. Where it finds nothing, the environment could not have failed
#     the runs above either, and the check fails. One brick: its client caches
#     are what loses records, and a replica-3 volume as it comes holds each
#     file's replication lock a second past every write, which leaves the
#     writers too slow to prove anything in the time they have.
#
# Each step has a time limit (CI_GLUSTER_MINUTES, 20 unless set, for each),
# past which env.sh is stopped and tears its environment down.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: ci.sh BUILD_DIR}
build=$(cd "$build" && pwd)
limit=$((${CI_GLUSTER_MINUTES:-20} * 60))

"$here/env.sh" install

in_env() { # in_env ARGS... : env.sh ARGS under the time limit
    local status=0
    timeout --signal=TERM --kill-after=60 "$limit" "$here/env.sh" "$@" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        printf 'ci.sh: env.sh %s: over the time limit of %s s\n' "$1" "$limit" >&2
        "$here/env.sh" clean || true # what a teardown cut short left
    fi
    return "$status"
}
step() { printf '\nci.sh: %s\n' "$*" >&2; }

step "coherence of two mounts of a replica-3 volume"
in_env check --replica 3

for run in "multiuser_test" "maint_multiuser_test" "crash_test --gtest_filter=Modes/Crash.*/MultiUser"; do
    step "across two machines: $run"
    # shellcheck disable=SC2086
    in_env run --replica 3 -- "$here/cross_machine.sh" "$build" $run
done

step "with GlusterFS's default settings the damage must be found"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
in_env run --replica 1 --default-settings -- "$here/cross_machine.sh" "$build" multiuser_test \
    --gtest_filter=MultiUserTest.EightProgramsAddingAtOnceLoseNothing >"$log" 2>&1
status=$?
set -e
# The checks of what the files hold once the writers are done, as the test
# words them: the record count, the walks in key order, the look-ups, the trees;
# or the library's refusal of what it was given: records behind counters that
# a stale read gave older (-35), entries for records that are not in the file
# as the index says (-36).
found=$(grep -E -c 'numrec_of\(f, fk\)|walked_ids|walked_names|missing|reports\[0\]|wrong|Which is: -3[56]$' "$log" || true)
# A writer that ran out of time (-9999, the test's "no answer") proves
# nothing: the records it never added are missing for that reason alone.
late=$(grep -c 'Which is: -9999' "$log" || true)
if [ "$status" -eq 1 ] && grep -qF '[  FAILED  ] MultiUserTest.EightProgramsAddingAtOnceLoseNothing' "$log" &&
    [ "$found" -gt 0 ] && [ "$late" -eq 0 ]; then
    grep -E -A3 'numrec_of\(f, fk\)|missing|Failure' "$log" | head -40 >&2
    step "default settings: the damage was found, as it must be"
else
    cat "$log" >&2
    if [ "$late" -gt 0 ]; then
        step "default settings: writers ran out of time, so nothing is proven (status $status)"
    else
        step "default settings: no damage found (status $status): the environment cannot tell safe settings from unsafe ones"
    fi
    exit 1
fi
