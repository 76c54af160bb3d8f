#!/usr/bin/env bash
# A GlusterFS volume on this one machine, seen through two FUSE mounts that
# stand for two machines sharing it, for the multi-user tests. Run as root.
#
#   env.sh install
#       apt-get installs the Debian packages it needs, those missing only.
#   env.sh run [--replica 1|3] [--default-settings] [--keep-logs DIR] -- COMMAND [ARGS...]
#       Builds the environment, runs COMMAND in it, tears everything down and
#       exits with COMMAND's status.
#   env.sh check [--replica 1|3] [--default-settings] [--keep-logs DIR]
#       `run` with coherence_check.py (beside this script) as COMMAND: the
#       locks, data and file lengths one machine sees of the other's work.
#   env.sh clean
#       Undoes what a run that was killed outright (SIGKILL) left behind:
#       ends every process in its namespaces, deletes its network namespace
#       and removes its working directory. Runs still going are left alone.
#
#   --replica 1|3        one brick (the default), or a replica-3 volume of
#                        three bricks on the one host
#   --default-settings   GlusterFS as it comes: no volume option set, and
#                        mounts with the client's own caching
#   --keep-logs DIR      copies the GlusterFS logs into DIR (made if missing)
#                        before the working directory goes
#   ZR_GLUSTER_VERBOSE=1 in the environment: each step logged with its time
#   PYTHON               the interpreter `check` runs (python3)
#
# What COMMAND gets. The two mounts live in two mount namespaces of their own,
# machine A and machine B. COMMAND itself runs in the machine's namespaces and
# sees neither. Both mounts sit at one path, so a file has the same name on
# both machines:
#
#   ZR_GLUSTER_DIR         an empty directory on the volume (an absolute path)
#   ZR_GLUSTER_A           that path, to be opened under ZR_GLUSTER_NSENTER_A
#   ZR_GLUSTER_B           that path, to be opened under ZR_GLUSTER_NSENTER_B
#   ZR_GLUSTER_NSENTER_A   a command prefix that runs a program on machine A
#   ZR_GLUSTER_NSENTER_B   (or B):  nsenter --mount=/proc/PID/ns/mnt --wd=. --
#                          Split it on spaces (no word holds one) and append
#                          the program and its arguments. The program keeps
#                          the caller's working directory, environment,
#                          network and pids; only its view of the mounts
#                          changes. What it forks stays on its machine: a
#                          program meant for the other machine is started
#                          through the other prefix.
#   ZR_GLUSTER_MOUNT       the mount point, ZR_GLUSTER_DIR's parent
#   ZR_GLUSTER_REPLICA     1 or 3
#   ZR_GLUSTER_SETTINGS    tuned or default
#
# Outside A and B the mount point is an empty directory of the local disk.
# A program can make sure it is on the volume with statfs(2) on ZR_GLUSTER_DIR
# (f_type 0x65735546, FUSE). Open files by absolute paths under
# ZR_GLUSTER_DIR: the working directory that --wd=. hands on is the caller's,
# so a relative path into the mount point leads to that empty directory.
#
# How it is built, all of it in a fresh /tmp/zr-gluster.XXXXXX:
#  - A network namespace zr-gluster-PID with `lo` only, up, with the address
#    127.1.0.1/8 (glusterd refuses 127.0.0.1 as a brick's host). glusterd, the
#    bricks and both FUSE clients run in it and bind 127.1.0.1, so every packet
#    stays on that loopback: the namespace has no other interface, no route
#    out. A mount belongs to the mount namespace it was made in, whatever
#    network namespace its FUSE client has: so each client runs in the
#    servers' network namespace and mounts into A or B.
#  - glusterd and the bricks also have a mount namespace of their own, where
#    /var/lib/glusterd, /var/log/glusterfs and /run are bind mounts of the
#    working directory: their state, logs, sockets and pid files never touch
#    the machine's, and two runs at once never meet.
#  - The volume zr: one brick, or three (replica 3), made with `force` as the
#    bricks share one host and the root file system.
#  - Machines A and B are each held by a `sleep` started under `unshare
#    --mount --propagation private`. Each client is glusterfs in the
#    foreground, run as mount.glusterfs runs it for -o direct-io-mode=enable,
#    attribute-timeout=0,entry-timeout=0 (without these with
#    --default-settings).
# Unless --default-settings, the volume gets TUNED_OPTIONS below, and
# REPLICATED_OPTIONS on replica 3. An option this GlusterFS does not know is
# reported and left out.
#
# Teardown runs whatever happens: at the end, on an error, on INT, TERM or
# HUP. Programs left on A or B are ended, both mounts undone, the volume
# stopped and deleted, every process started here ended by its pid (clients,
# glusterd, bricks, self-heal daemon, holders), the network namespace deleted
# and the working directory removed. Signals during teardown are ignored;
# each of its steps is bounded in time.
#
# Exit status: COMMAND's; 77 when the environment cannot be had here (not
# root, packages missing, no FUSE); 2 for a bad command line; 1 when building
# the environment failed, or when COMMAND succeeded but teardown left
# something behind; 128 + the signal when a signal stopped it.
#
# For whoever edits this script: command substitutions are written with
# backquotes. The traps run while $(...) may be expanding, and bash 5.2
# (Debian 12's) then can misparse it ("unexpected EOF while looking for
# matching `)'") and fail the command; a backquoted one is parsed by the child.
# shellcheck disable=SC2006

set -uo pipefail

HERE=`dirname "${BASH_SOURCE[0]}"`
HERE=`cd "$HERE" && pwd`
SLEEP=`command -v sleep`
SLEEP=`readlink -f "$SLEEP"`
SELF_MNT_NS=`readlink /proc/self/ns/mnt`
readonly HERE SLEEP SELF_MNT_NS
readonly HOST_ADDR=127.1.0.1
readonly VOLUME=zr
readonly PACKAGES=(glusterfs-server glusterfs-client iproute2 util-linux python3)
readonly TUNED_OPTIONS=(
    performance.write-behind=off
    performance.stat-prefetch=off
    performance.quick-read=off
    performance.open-behind=off
    performance.io-cache=off
    performance.read-ahead=off
    performance.readdir-ahead=off
    client.strict-locks=on
    # Shorter round trips, coherence unchanged: requests go straight through
    # instead of being handed to a pool of threads on the client and on the
    # bricks, and no times are kept in extended attributes beside each write.
    performance.client-io-threads=off
    performance.iot-pass-through=on
    features.ctime=off
)
# Replicated volumes: the replication's own lock of a file is taken for a
# write and let go as soon as it is done, with its change log, so no lock is
# held past the write and another client's write waits for nothing (eager-lock
# on with post-op-delay-secs at 0 does that in a quarter of the time eager-lock
# off takes: a write 0.6 ms where it took 4 to 5).
readonly REPLICATED_OPTIONS=(cluster.eager-lock=on cluster.post-op-delay-secs=0)
readonly TUNED_MOUNT=(--direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0)

log() { printf 'env.sh: %s\n' "$*" >&2; }
die() {
    log "error: $*"
    log_tails
    exit 1
}
unavailable() {
    log "cannot build the environment here: $*"
    exit 77
}
usage() {
    sed -n '2,/^$/p' "${BASH_SOURCE[0]}" | sed -n '/^# What COMMAND gets/q; s/^# \{0,1\}//p' >&2
    exit 2
}

# Microseconds, from bash itself (no process started).
now_us() { printf -v "$1" '%s' "${EPOCHREALTIME/[.,]/}"; }
# Sets $1 to the seconds since $2 (microseconds), as 1.2.
seconds_since() {
    local now tenths
    now_us now
    tenths=$(((now - $2) / 100000))
    printf -v "$1" '%d.%d' $((tenths / 10)) $((tenths % 10))
}
now_us T_START
step() {
    local s
    check_signal
    [ "${ZR_GLUSTER_VERBOSE:-0}" = 1 ] || return 0
    seconds_since s "$T_START"
    log "[${s}s] $*"
}

# ---------------------------------------------------------------- processes

# Alive and not a zombie.
alive() {
    local st
    read -r st 2>/dev/null <"/proc/$1/stat" || return 1
    st=${st##*) }
    [ "${st%% *}" != Z ]
}

# Sets $1 to the start time of pid $2 (in clock ticks since boot), or "".
start_time() {
    local -n start_of=$1
    local st fields
    start_of=""
    read -r st 2>/dev/null <"/proc/$2/stat" || return 1
    read -ra fields <<<"${st##*) }"
    # shellcheck disable=SC2034 # a name reference: set for the caller
    start_of=${fields[19]}
}

# Waits up to $2 seconds for pid $1 to end.
wait_gone() {
    local now deadline
    now_us now
    deadline=$((now + $2 * 1000000))
    while alive "$1"; do
        now_us now
        [ "$now" -ge "$deadline" ] && return 1
        sleep 0.05
    done
    return 0
}

# Ends pid $1 (what $2 names): TERM, and KILL after $3 seconds. Reaps it when
# it is this shell's child.
end_pid() {
    local pid=$1 what=$2 grace=${3:-5}
    ENDED+=("$pid")
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null
        if ! wait_gone "$pid" "$grace"; then
            log "$what (pid $pid) outlived TERM: KILL"
            kill -KILL "$pid" 2>/dev/null
            wait_gone "$pid" 5 || {
                log "$what (pid $pid) outlived KILL"
                LEFT+=("$what, pid $pid")
            }
        fi
    fi
    wait "$pid" 2>/dev/null
    return 0
}

# Daemons (bricks, self-heal daemon) belong to the init process once they
# have ended, and it reaps them in its own time: waited for, up to 5 seconds
# each, so that none of ENDED is left even as a zombie.
wait_reaped() {
    local pid i
    for pid in "${ENDED[@]}"; do
        for ((i = 0; i < 100; i++)); do
            [ -e "/proc/$pid" ] || break
            sleep 0.05
        done
    done
}

# Sets PIDS to the pids, other than this shell's, whose namespace of kind $1
# (mnt, net) is $2, in readlink's form: mnt:[4026532301].
pids_in_ns() {
    local pattern link pid
    PIDS=()
    [ -n "$2" ] || return 0
    pattern=${2//\[/\\[}
    pattern=${pattern//\]/\\]}
    # shellcheck disable=SC2044 # paths under /proc/PID/ns hold no space
    for link in `find /proc/[0-9]*/ns -maxdepth 1 -name "$1" -lname "$pattern" 2>/dev/null`; do
        pid=${link#/proc/}
        pid=${pid%%/*}
        [ "$pid" != $$ ] && alive "$pid" && PIDS+=("$pid")
    done
    return 0
}

log_pid() {
    local cmd
    cmd=`tr '\0' ' ' 2>/dev/null <"/proc/$2/cmdline"`
    log "$1 pid $2: ${cmd:0:160}"
}

# Starts `sleep infinity` in a mount namespace of its own (in the network
# namespace $2 when given) and sets the variable named $1 to its pid as soon
# as it is started, and returns once it is in its namespace. Not in a
# subshell: the holder is this shell's child, reaped here.
start_holder() {
    local -n holder_pid=$1
    local net=${2:-} i ns exe
    if [ -n "$net" ]; then
        setsid nsenter --net="$net" unshare --mount --propagation private sleep infinity </dev/null >/dev/null 2>&1 &
    else
        setsid unshare --mount --propagation private sleep infinity </dev/null >/dev/null 2>&1 &
    fi
    holder_pid=$!
    for ((i = 0; i < 500; i++)); do
        ns=`readlink "/proc/$holder_pid/ns/mnt" 2>/dev/null`
        exe=`readlink "/proc/$holder_pid/exe" 2>/dev/null`
        [ -n "$ns" ] && [ "$ns" != "$SELF_MNT_NS" ] && [ "$exe" = "$SLEEP" ] && return 0
        alive "$holder_pid" || return 1
        sleep 0.01
    done
    return 1
}

# ---------------------------------------------------------------- state

WORK=""               # the working directory
NETNS=""              # the network namespace's name
NETNS_ID=""           # its readlink form, to find what runs in it
NETNS_DIR_MADE=0      # whether this run made /run/netns
SRV_HOLDER=""         # holds the servers' mount namespace
declare -A HOLDER=()  # A, B: holds that machine's mount namespace
declare -A MNT_NS=()  # A, B: that mount namespace, in readlink's form
declare -A CLIENT=()  # A, B: that machine's glusterfs client
GLUSTERD=""
VOLUME_MADE=0
CMD_PID=""
KEEP_LOGS=""
LEFT=()               # what teardown could not undo
ENDED=()              # every pid ended, to see it gone from the process table
PIDS=()
TORN_DOWN=0
SIGNALLED=""
SIGNAL_RC=0

srv() { nsenter --mount="/proc/$SRV_HOLDER/ns/mnt" --net="/proc/$SRV_HOLDER/ns/net" -- "$@"; }
gl() { setsid -w timeout 60 nsenter --mount="/proc/$SRV_HOLDER/ns/mnt" --net="/proc/$SRV_HOLDER/ns/net" -- gluster --mode=script "$@"; }
on_machine() {
    local m=$1
    shift
    nsenter --mount="/proc/${HOLDER[$m]}/ns/mnt" -- "$@"
}

log_tails() {
    local f
    [ -n "$WORK" ] && [ -d "$WORK/log" ] || return 0
    for f in `find "$WORK/log" -type f -name '*.log' -size +0 2>/dev/null | sort`; do
        log "---- last lines of ${f#"$WORK"/}"
        tail -n 15 "$f" | sed 's/^/    /' >&2
    done
}

# ---------------------------------------------------------------- signals

# A signal is only noted here (the trap may run while a command's output
# goes to /dev/null, so it says nothing); it is acted on at the next step of
# setup, or when COMMAND's wait returns. So no pid is lost between its start
# and the line that records it.
on_signal() {
    SIGNALLED=$1
    SIGNAL_RC=$2
    [ -n "$CMD_PID" ] && kill -"$1" "$CMD_PID" 2>/dev/null
    return 0
}
check_signal() {
    [ -z "$SIGNALLED" ] && return 0
    log "caught SIG$SIGNALLED: tearing down"
    exit "$SIGNAL_RC"
}

# ---------------------------------------------------------------- teardown

teardown() {
    local rc=$? t0 m pid s what
    trap '' INT TERM HUP
    [ "$TORN_DOWN" = 1 ] && return
    TORN_DOWN=1
    SIGNALLED=""
    [ -n "$WORK" ] || exit "$rc"
    now_us t0
    step "teardown"

    [ -n "$CMD_PID" ] && end_pid "$CMD_PID" COMMAND 10

    # What COMMAND left on A or B holds the mounts: it goes first.
    for m in A B; do
        pids_in_ns mnt "${MNT_NS[$m]:-}"
        for pid in "${PIDS[@]}"; do
            [ "$pid" = "${HOLDER[$m]:-}" ] || [ "$pid" = "${CLIENT[$m]:-}" ] && continue
            log_pid "ending a program left on machine $m:" "$pid"
            end_pid "$pid" "program left on machine $m" 5
        done
    done

    for m in B A; do
        [ -n "${HOLDER[$m]:-}" ] || continue
        step "unmounting machine $m"
        if alive "${HOLDER[$m]}" && on_machine "$m" mountpoint -q "$WORK/mnt" 2>/dev/null; then
            if ! setsid -w timeout 20 nsenter --mount="/proc/${HOLDER[$m]}/ns/mnt" -- umount "$WORK/mnt"; then
                log "umount on machine $m failed: detaching the mount"
                setsid -w timeout 20 nsenter --mount="/proc/${HOLDER[$m]}/ns/mnt" -- umount -l "$WORK/mnt" ||
                    log "umount -l on machine $m failed too"
            fi
        fi
        # A client leaves by itself once unmounted.
        if [ -n "${CLIENT[$m]:-}" ]; then
            wait_gone "${CLIENT[$m]}" 10 || log "the client of machine $m is still running after umount"
            end_pid "${CLIENT[$m]}" "glusterfs client of machine $m" 5
        fi
    done

    # glusterd stops the bricks and the self-heal daemon itself; their pids
    # are taken first, to see them gone.
    pids_in_ns net "$NETNS_ID"
    ENDED+=("${PIDS[@]}")
    if [ "$VOLUME_MADE" = 1 ] && [ -n "$GLUSTERD" ] && alive "$GLUSTERD"; then
        step "stopping and deleting the volume"
        gl volume stop "$VOLUME" force >/dev/null || log "volume stop failed"
        gl volume delete "$VOLUME" >/dev/null || log "volume delete failed"
    fi
    step "ending glusterd"
    [ -n "$GLUSTERD" ] && end_pid "$GLUSTERD" glusterd 10

    step "ending what is left in the network namespace"
    pids_in_ns net "$NETNS_ID"
    for pid in "${PIDS[@]}"; do
        [ "$pid" = "$SRV_HOLDER" ] && continue
        log_pid "ending, left in the network namespace:" "$pid"
        end_pid "$pid" "process in the network namespace" 5
    done

    step "ending the holders"
    for m in A B; do
        [ -n "${HOLDER[$m]:-}" ] && end_pid "${HOLDER[$m]}" "holder of machine $m" 5
    done
    [ -n "$SRV_HOLDER" ] && end_pid "$SRV_HOLDER" "holder of the servers" 5

    step "deleting the network namespace"
    if [ -n "$NETNS" ] && [ -e "/run/netns/$NETNS" ]; then
        ip netns delete "$NETNS" || LEFT+=("network namespace $NETNS")
    fi
    if [ "$NETNS_DIR_MADE" = 1 ] && [ -d /run/netns ] && [ -z "`ls -A /run/netns`" ]; then
        umount /run/netns 2>/dev/null
        rmdir /run/netns 2>/dev/null
    fi

    # Anything still in one of the namespaces now is this script's fault.
    for m in A B; do
        pids_in_ns mnt "${MNT_NS[$m]:-}"
        for pid in "${PIDS[@]}"; do LEFT+=("pid $pid on machine $m"); done
    done
    pids_in_ns net "$NETNS_ID"
    for pid in "${PIDS[@]}"; do LEFT+=("pid $pid in the network namespace"); done

    wait_reaped

    step "removing the working directory"
    if [ -n "$KEEP_LOGS" ]; then
        mkdir -p "$KEEP_LOGS" && cp -r "$WORK/log/." "$KEEP_LOGS/" && log "logs kept in $KEEP_LOGS"
    fi
    if [ "${#LEFT[@]}" -eq 0 ]; then
        rm -rf --one-file-system "$WORK" || LEFT+=("working directory $WORK")
    else
        LEFT+=("working directory $WORK (kept: something may still use it)")
    fi

    seconds_since s "$t0"
    log "torn down in ${s}s"
    if [ "${#LEFT[@]}" -gt 0 ]; then
        for what in "${LEFT[@]}"; do log "left behind: $what"; done
        [ "$rc" = 0 ] && rc=1
    fi
    exit "$rc"
}

# ---------------------------------------------------------------- setup

need_tools() {
    [ "$EUID" = 0 ] || unavailable "must run as root"
    local t missing=()
    for t in glusterd glusterfs gluster ip nsenter unshare mountpoint findmnt timeout; do
        command -v "$t" >/dev/null 2>&1 || missing+=("$t")
    done
    [ "${#missing[@]}" -eq 0 ] || unavailable "missing ${missing[*]} (run: $0 install)"
    [ -c /dev/fuse ] || unavailable "no /dev/fuse"
    if ! [ -d /var/lib/glusterd ] || ! [ -d /var/log/glusterfs ] || ! [ -r /etc/glusterfs/glusterd.vol ]; then
        unavailable "glusterfs-server is not fully installed (run: $0 install)"
    fi
}

# Sets STALE_DIRS and STALE_NETNS to what runs no longer going left.
find_stale() {
    local d n pid start now
    STALE_DIRS=()
    STALE_NETNS=()
    for d in /tmp/zr-gluster.*; do
        [ -d "$d" ] || continue
        read -r pid start 2>/dev/null <"$d/owner" || continue
        start_time now "$pid"
        [ "$now" = "$start" ] || STALE_DIRS+=("$d")
    done
    # A network namespace is named after the pid of the run that made it.
    for n in `ip netns list 2>/dev/null | awk '$1 ~ /^zr-gluster-[0-9]+$/ { print $1 }'`; do
        alive "${n#zr-gluster-}" || STALE_NETNS+=("$n")
    done
}

warn_stale() {
    find_stale
    [ "${#STALE_DIRS[@]}" -eq 0 ] && [ "${#STALE_NETNS[@]}" -eq 0 ] && return 0
    log "warning: runs that were killed left ${STALE_DIRS[*]} ${STALE_NETNS[*]}: remove them with: $0 clean"
}

# Runs "$@" quietly, every 0.1 s for up to $1 seconds, until it succeeds.
poll() {
    local secs=$1 i
    shift
    for ((i = 0; i < secs * 10; i++)); do
        check_signal
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Whether $1 bricks of the volume are online.
bricks_online() {
    local n
    n=`gl volume status "$VOLUME" --xml 2>/dev/null |
        awk -v p="<path>$WORK/bricks/" '/<path>/ { brick = index($0, p) > 0 }
            /<status>1<\/status>/ && brick { n++; brick = 0 } END { print n + 0 }'`
    [ "$n" -ge "$1" ]
}

mounted_on() {
    local fstype
    fstype=`on_machine "$1" findmnt -n -o FSTYPE --mountpoint "$WORK/mnt"`
    [ "$fstype" = fuse.glusterfs ]
}

setup() {
    local replica=$1 settings=$2 t0 m i opt name value known holder s bricks=() unknown=() pairs=() mount_opts=()
    now_us t0

    WORK=`mktemp -d /tmp/zr-gluster.XXXXXX` || die "mktemp failed"
    mkdir -p "$WORK"/{srv/lib,srv/run,log,bricks,mnt} || die "cannot make $WORK"
    # Who owns it, for `env.sh clean` should this run be killed outright.
    start_time s $$
    echo "$$ $s" >"$WORK/owner"

    step "mount namespaces of machines A and B"
    for m in A B; do
        start_holder holder || die "cannot start a mount namespace for machine $m"
        HOLDER[$m]=$holder
        MNT_NS[$m]=`readlink "/proc/$holder/ns/mnt"`
    done

    step "network namespace"
    NETNS=zr-gluster-$$
    [ -d /run/netns ] || NETNS_DIR_MADE=1
    ip netns add "$NETNS" || die "ip netns add $NETNS failed"
    NETNS_ID=`nsenter --net="/run/netns/$NETNS" readlink /proc/self/ns/net`
    [ -n "$NETNS_ID" ] || die "cannot enter the network namespace $NETNS"
    ip -n "$NETNS" link set lo up || die "cannot bring lo up in $NETNS"
    ip -n "$NETNS" addr add "$HOST_ADDR/8" dev lo || die "cannot add $HOST_ADDR to lo in $NETNS"

    step "servers' mount namespace"
    start_holder SRV_HOLDER "/run/netns/$NETNS" || die "cannot start the servers' namespace"
    holder=`readlink "/proc/$SRV_HOLDER/ns/net"`
    [ "$holder" = "$NETNS_ID" ] || die "the servers' holder is not in $NETNS"
    srv mount --bind "$WORK/srv/lib" /var/lib/glusterd || die "cannot bind /var/lib/glusterd"
    srv mount --bind "$WORK/log" /var/log/glusterfs || die "cannot bind /var/log/glusterfs"
    srv mount --bind "$WORK/srv/run" /run || die "cannot bind /run"

    # The packaged glusterd.vol, bound to the namespace's address.
    sed "s/^\( *option transport.socket.listen-port.*\)/\1\n    option transport.socket.bind-address $HOST_ADDR/" \
        /etc/glusterfs/glusterd.vol >"$WORK/glusterd.vol"
    grep -q "bind-address $HOST_ADDR" "$WORK/glusterd.vol" || die "cannot write glusterd.vol"
    # Started here, not through a function, so that $! is glusterd itself.
    setsid nsenter --mount="/proc/$SRV_HOLDER/ns/mnt" --net="/proc/$SRV_HOLDER/ns/net" -- \
        glusterd -N -f "$WORK/glusterd.vol" --log-file=/var/log/glusterfs/glusterd.log </dev/null >/dev/null 2>&1 &
    GLUSTERD=$!
    step "glusterd started, pid $GLUSTERD"
    poll 30 gl volume list || die "glusterd does not answer"

    if [ "$replica" = 3 ]; then
        for i in 0 1 2; do bricks+=("$HOST_ADDR:$WORK/bricks/b$i"); done
        gl volume create "$VOLUME" replica 3 "${bricks[@]}" force >/dev/null || die "volume create failed"
    else
        bricks=("$HOST_ADDR:$WORK/bricks/b0")
        gl volume create "$VOLUME" "${bricks[@]}" force >/dev/null || die "volume create failed"
    fi
    VOLUME_MADE=1
    step "volume created"

    if [ "$settings" = tuned ]; then
        local opts=("${TUNED_OPTIONS[@]}")
        [ "$replica" = 3 ] && opts+=("${REPLICATED_OPTIONS[@]}")
        known=`gl volume get "$VOLUME" all | awk 'NR > 2 { print $1 }'`
        [ -n "$known" ] || die "volume get $VOLUME all failed"
        for opt in "${opts[@]}"; do
            name=${opt%%=*}
            value=${opt#*=}
            if grep -qxF "$name" <<<"$known"; then
                pairs+=("$name" "$value")
            else
                unknown+=("$name")
            fi
        done
        [ "${#unknown[@]}" -eq 0 ] || log "warning: this GlusterFS has no option ${unknown[*]}: left out"
        if [ "${#pairs[@]}" -gt 0 ]; then
            gl volume set "$VOLUME" "${pairs[@]}" >/dev/null || die "volume set ${pairs[*]} failed"
        fi
        step "volume options set"
    fi

    gl volume start "$VOLUME" >/dev/null || die "volume start failed"
    poll 30 bricks_online "${#bricks[@]}" || die "the bricks did not come online"
    step "bricks online"

    [ "$settings" = tuned ] && mount_opts=("${TUNED_MOUNT[@]}")
    for m in A B; do
        setsid nsenter --mount="/proc/${HOLDER[$m]}/ns/mnt" --net="/proc/$SRV_HOLDER/ns/net" -- \
            glusterfs -N --process-name fuse --volfile-server="$HOST_ADDR" --volfile-id="$VOLUME" \
            "${mount_opts[@]}" --log-file="$WORK/log/client-$m.log" "$WORK/mnt" </dev/null >/dev/null 2>&1 &
        CLIENT[$m]=$!
    done
    for m in A B; do
        poll 30 mounted_on "$m" || die "the mount of machine $m did not come up"
        timeout 20 nsenter --mount="/proc/${HOLDER[$m]}/ns/mnt" -- stat -f "$WORK/mnt" >/dev/null ||
            die "the mount of machine $m does not answer"
    done
    step "both mounts up"
    on_machine A mkdir "$WORK/mnt/zr" || die "cannot make a directory on the volume"
    poll 10 on_machine B test -d "$WORK/mnt/zr" || die "machine B does not see the directory machine A made"

    seconds_since s "$t0"
    log "up in ${s}s: volume $VOLUME (replica $replica, $settings settings), netns $NETNS, work dir $WORK"
}

# ---------------------------------------------------------------- commands

# Ends the pids in PIDS, naming them after $1.
end_all() {
    local pid
    for pid in "${PIDS[@]}"; do
        log_pid "ending ($1)" "$pid"
        end_pid "$pid" "$1" 5
    done
}

do_clean() {
    [ "$EUID" = 0 ] || unavailable "must run as root"
    trap '' INT TERM HUP PIPE
    local d n pid ns list owner _ done_any=0
    find_stale
    for d in "${STALE_DIRS[@]}"; do
        done_any=1
        log "cleaning up after the run that made $d"
        # Machines A and B: the mount namespaces in which its volume is mounted.
        # shellcheck disable=SC2013 # paths under /proc hold no space
        for list in `grep -l -F " $d/mnt " /proc/[0-9]*/mountinfo 2>/dev/null`; do
            pid=${list#/proc/}
            pid=${pid%%/*}
            ns=`readlink "/proc/$pid/ns/mnt" 2>/dev/null`
            if [ -z "$ns" ] || [ "$ns" = "$SELF_MNT_NS" ]; then continue; fi
            pids_in_ns mnt "$ns"
            end_all "a process on a machine of $d"
        done
        read -r owner _ <"$d/owner"
        STALE_NETNS+=("zr-gluster-$owner")
    done
    for n in `printf '%s\n' "${STALE_NETNS[@]}" | sort -u`; do
        [ -e "/run/netns/$n" ] || continue
        done_any=1
        log "deleting the network namespace $n"
        ns=`nsenter --net="/run/netns/$n" readlink /proc/self/ns/net`
        pids_in_ns net "$ns"
        end_all "a process in $n"
        ip netns delete "$n" || LEFT+=("network namespace $n")
    done
    for d in "${STALE_DIRS[@]}"; do
        rm -rf --one-file-system "$d" || LEFT+=("$d")
    done
    wait_reaped
    [ "$done_any" = 1 ] || log "nothing left by an earlier run"
    if [ "${#LEFT[@]}" -gt 0 ]; then
        log "could not remove: ${LEFT[*]}"
        return 1
    fi
    return 0
}

do_install() {
    [ "$EUID" = 0 ] || unavailable "must run as root"
    local p status missing=()
    for p in "${PACKAGES[@]}"; do
        status=`dpkg-query -W -f='${Status}' "$p" 2>/dev/null`
        [ "$status" = "install ok installed" ] || missing+=("$p")
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        log "installed already: ${PACKAGES[*]}"
        return 0
    fi
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" ||
        { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
}

do_run() {
    local replica=1 settings=tuned rc=0
    while [ $# -gt 0 ]; do
        case $1 in
        --replica)
            [ $# -ge 2 ] || usage
            replica=$2
            shift 2
            ;;
        --replica=*)
            replica=${1#*=}
            shift
            ;;
        --default-settings)
            settings=default
            shift
            ;;
        --keep-logs)
            [ $# -ge 2 ] || usage
            KEEP_LOGS=`realpath -m "$2"`
            shift 2
            ;;
        --keep-logs=*)
            KEEP_LOGS=`realpath -m "${1#*=}"`
            shift
            ;;
        --)
            shift
            break
            ;;
        *) usage ;;
        esac
    done
    case $replica in
    1 | 3) ;;
    *)
        log "--replica takes 1 or 3"
        exit 2
        ;;
    esac
    [ $# -gt 0 ] || usage

    need_tools
    warn_stale
    trap teardown EXIT
    trap 'on_signal INT 130' INT
    trap 'on_signal TERM 143' TERM
    trap 'on_signal HUP 129' HUP
    # A log line to a closed pipe must not end teardown.
    trap '' PIPE
    setup "$replica" "$settings"

    export ZR_GLUSTER_DIR="$WORK/mnt/zr"
    export ZR_GLUSTER_A="$ZR_GLUSTER_DIR" ZR_GLUSTER_B="$ZR_GLUSTER_DIR"
    export ZR_GLUSTER_NSENTER_A="nsenter --mount=/proc/${HOLDER[A]}/ns/mnt --wd=. --"
    export ZR_GLUSTER_NSENTER_B="nsenter --mount=/proc/${HOLDER[B]}/ns/mnt --wd=. --"
    export ZR_GLUSTER_MOUNT="$WORK/mnt"
    export ZR_GLUSTER_REPLICA="$replica" ZR_GLUSTER_SETTINGS="$settings"

    # In the background, so that a signal is taken at once, with standard
    # input handed on; the subshell gives COMMAND back the signals that a
    # background job and this script ignore.
    (
        trap - INT QUIT TERM HUP PIPE
        exec "$@"
    ) 0<&0 &
    CMD_PID=$!
    wait "$CMD_PID" || rc=$?
    check_signal
    CMD_PID=""
    exit "$rc"
}

case ${1:-} in
install)
    shift
    do_install "$@"
    ;;
run)
    shift
    do_run "$@"
    ;;
check)
    shift
    do_run "$@" -- "${PYTHON:-python3}" "$HERE/coherence_check.py"
    ;;
clean) do_clean ;;
*) usage ;;
esac
