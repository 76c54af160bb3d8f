#!/usr/bin/env python3
"""What one machine sees of another's work on the shared GlusterFS volume.

Run by `env.sh check` as its COMMAND. It starts small agents, one on machine A
and one on machine B (through ZR_GLUSTER_NSENTER_A / _B), and drives them over
pipes: A writes, extends, truncates, renames or locks, then B looks, and the
other way round. Each check prints one line:

    PASS   name
    FAIL   name: what was seen
    STALE  name: what was seen (only with ZR_GLUSTER_SETTINGS=default, where
           the client's caches and write-behind may show B old data, an old
           length or name, or a lock a moment after its release; that is
           reported, not counted as a failure)
    INFO   name: a value worth knowing (the l_pid that F_GETLK reports)

Any other lock check that fails is a failure in both settings. Every look is
taken once, at once; when a released lock is still seen, the check says
whether it was gone a moment later.

Exit status 0 when nothing failed, 1 otherwise, 2 when it could not start.
"""

import base64
import errno
import fcntl
import json
import os
import select
import shlex
import signal
import struct
import subprocess
import sys
import time

F_OFD_GETLK = getattr(fcntl, "F_OFD_GETLK", 36)
F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)
LOCK_CMDS = {
    "posix": (fcntl.F_GETLK, fcntl.F_SETLK),
    "ofd": (F_OFD_GETLK, F_OFD_SETLK),
}
LOCK_TYPES = {"rd": fcntl.F_RDLCK, "wr": fcntl.F_WRLCK, "un": fcntl.F_UNLCK}
LOCK_NAMES = {v: k for k, v in LOCK_TYPES.items()}
# struct flock of 64-bit Linux: l_type, l_whence, l_start, l_len, l_pid.
FLOCK = struct.Struct("@hhqqi4x")
OPEN_FLAGS = {
    "r": os.O_RDONLY,
    "rw": os.O_RDWR,
    "rwct": os.O_RDWR | os.O_CREAT | os.O_TRUNC,
}
ANSWER_TIMEOUT = 60  # seconds an agent may take over one request before it counts as hung


# ---------------------------------------------------------------- the agent


def flock_call(fd, kind, cmd_index, type_name, start, length):
    arg = FLOCK.pack(LOCK_TYPES[type_name], os.SEEK_SET, start, length, 0)
    return FLOCK.unpack(fcntl.fcntl(fd, LOCK_CMDS[kind][cmd_index], arg))


def agent_op(req):
    op = req["op"]
    if op == "pid":
        return {"pid": os.getpid()}
    if op == "open":
        return {"fd": os.open(req["path"], OPEN_FLAGS[req["mode"]] | os.O_CLOEXEC, 0o644)}
    if op == "close":
        os.close(req["fd"])
        return {}
    if op == "pwrite":
        data = bytes([req["byte"]]) * req["len"]
        return {"n": os.pwrite(req["fd"], data, req["off"])}
    if op == "pread":
        return {"data": base64.b64encode(os.pread(req["fd"], req["len"], req["off"])).decode()}
    if op == "fstat":
        return {"size": os.fstat(req["fd"]).st_size}
    if op == "stat":
        return {"size": os.stat(req["path"]).st_size}
    if op == "ftruncate":
        os.ftruncate(req["fd"], req["size"])
        return {}
    if op == "rename":
        os.rename(req["from"], req["to"])
        return {}
    if op == "setlk":
        flock_call(req["fd"], req["kind"], 1, req["type"], req["start"], req["len"])
        return {}
    if op == "getlk":
        t, _, start, length, pid = flock_call(req["fd"], req["kind"], 0, req["type"], req["start"], req["len"])
        return {"type": LOCK_NAMES.get(t, str(t)), "start": start, "len": length, "pid": pid}
    raise ValueError("unknown op " + op)


def serve():
    for line in sys.stdin:
        req = json.loads(line)
        if req["op"] == "exit":
            return 0
        try:
            ans = agent_op(req)
        except OSError as e:
            ans = {"errno": e.errno, "error": os.strerror(e.errno or 0)}
        sys.stdout.write(json.dumps(ans) + "\n")
        sys.stdout.flush()
    return 0


# ---------------------------------------------------------------- the driver


class AgentGone(Exception):
    pass


class Machine:
    """An agent running on machine A or B."""

    def __init__(self, name, prefix):
        self.name = name
        self.proc = subprocess.Popen(
            prefix + [sys.executable, os.path.abspath(__file__), "--agent"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            bufsize=0,
        )
        self.buf = b""
        self.pid = self.call("pid")["pid"]

    def call(self, op, **kw):
        kw["op"] = op
        try:
            self.proc.stdin.write((json.dumps(kw) + "\n").encode())
        except (BrokenPipeError, OSError) as e:
            raise AgentGone("%s: agent gone (%s)" % (self.name, e)) from e
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buf:
            ready, _, _ = select.select([fd], [], [], ANSWER_TIMEOUT)
            if not ready:
                self.kill()
                raise AgentGone("%s: no answer to %s in %ds" % (self.name, op, ANSWER_TIMEOUT))
            chunk = os.read(fd, 65536)
            if not chunk:
                raise AgentGone("%s: agent ended during %s" % (self.name, op))
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def ok(self, op, **kw):
        """call() that must succeed."""
        ans = self.call(op, **kw)
        if "errno" in ans:
            raise CheckFailed("%s %s failed: %s" % (self.name, op, ans["error"]))
        return ans

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(b'{"op": "exit"}\n')
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.kill()


class CheckFailed(Exception):
    pass


class Report:
    def __init__(self, stale_ok):
        self.stale_ok = stale_ok
        self.counts = {"PASS": 0, "FAIL": 0, "STALE": 0}

    def line(self, status, name, detail=""):
        if status in self.counts:
            self.counts[status] += 1
        print("%-6s %s%s" % (status, name, ": " + detail if detail else ""), flush=True)

    def run(self, name, fn, cached=False):
        """Runs one check. `cached`: what it looks at may lag with the
        client's default settings (data, lengths, names, a lock's release),
        so there a mismatch is STALE rather than FAIL."""
        try:
            problems = fn()
        except CheckFailed as e:
            problems = [str(e)]
        if not problems:
            self.line("PASS", name)
        elif cached and self.stale_ok:
            self.line("STALE", name, "; ".join(problems))
        else:
            self.line("FAIL", name, "; ".join(problems))


def pattern(byte, n):
    return base64.b64encode(bytes([byte]) * n).decode()


def show(data_b64, limit=16):
    data = base64.b64decode(data_b64)
    return "%d bytes %r%s" % (len(data), data[:limit], "..." if len(data) > limit else "")


def expect_data(who, ans, byte, n, what):
    if ans.get("data") != pattern(byte, n):
        return ["%s read %s where %s was expected (%d bytes of %r)" % (who, show(ans["data"]), what, n, chr(byte))]
    return []


def expect_size(who, got, want, how):
    return [] if got == want else ["%s %s gives length %d, not %d" % (who, how, got, want)]


def data_checks(report, a, b, d):
    f = os.path.join(d, "data")
    state = {}

    def written_then_read():
        state["fa"] = a.ok("open", path=f, mode="rwct")["fd"]
        a.ok("pwrite", fd=state["fa"], off=0, len=4096, byte=ord("a"))
        state["fb"] = b.ok("open", path=f, mode="rw")["fd"]
        return expect_data("B", b.ok("pread", fd=state["fb"], off=0, len=4096), ord("a"), 4096, "A's first write")

    def rewrite_seen_by_open_file():
        a.ok("pwrite", fd=state["fa"], off=0, len=4096, byte=ord("b"))
        return expect_data("B", b.ok("pread", fd=state["fb"], off=0, len=4096), ord("b"), 4096, "A's rewrite")

    def extended_by_write():
        p = expect_size("B", b.ok("fstat", fd=state["fb"])["size"], 4096, "fstat before")
        a.ok("pwrite", fd=state["fa"], off=100000, len=10, byte=ord("c"))
        p += expect_size("B", b.ok("fstat", fd=state["fb"])["size"], 100010, "fstat")
        p += expect_size("B", b.ok("stat", path=f)["size"], 100010, "stat")
        p += expect_data("B", b.ok("pread", fd=state["fb"], off=100000, len=10), ord("c"), 10, "A's appended bytes")
        return p

    def truncated():
        a.ok("ftruncate", fd=state["fa"], size=1 << 20)
        p = expect_size("B", b.ok("fstat", fd=state["fb"])["size"], 1 << 20, "fstat after growing")
        a.ok("ftruncate", fd=state["fa"], size=50000)
        p += expect_size("B", b.ok("fstat", fd=state["fb"])["size"], 50000, "fstat after shrinking")
        got = len(base64.b64decode(b.ok("pread", fd=state["fb"], off=49990, len=100)["data"]))
        if got != 10:
            p.append("B read %d bytes across the new end, not 10" % got)
        return p

    def other_way():
        b.ok("pwrite", fd=state["fb"], off=0, len=16, byte=ord("d"))
        return expect_data("A", a.ok("pread", fd=state["fa"], off=0, len=16), ord("d"), 16, "B's write")

    def file_made_after_lookup():
        g = os.path.join(d, "made-later")
        before = b.call("stat", path=g)
        if before.get("errno") != errno.ENOENT:
            raise CheckFailed("B's first stat gave %r, not ENOENT" % before)
        fd = a.ok("open", path=g, mode="rwct")["fd"]
        a.ok("pwrite", fd=fd, off=0, len=7, byte=ord("e"))
        a.ok("close", fd=fd)
        after = b.call("stat", path=g)
        if "errno" in after:
            return ["B does not find the file A made after B looked for it: %s" % after["error"]]
        return expect_size("B", after["size"], 7, "stat")

    def replaced_by_rename():
        # As a rebuild puts a new file in place of the old one.
        p = os.path.join(d, "replaced")
        fd = a.ok("open", path=p, mode="rwct")["fd"]
        a.ok("pwrite", fd=fd, off=0, len=100, byte=ord("o"))
        a.ok("close", fd=fd)
        fb = b.ok("open", path=p, mode="r")["fd"]
        first = expect_data("B", b.ok("pread", fd=fb, off=0, len=100), ord("o"), 100, "the old file")
        b.ok("close", fd=fb)
        if first:
            raise CheckFailed(first[0])
        tmp = p + ".new"
        fd = a.ok("open", path=tmp, mode="rwct")["fd"]
        a.ok("pwrite", fd=fd, off=0, len=200, byte=ord("n"))
        a.ok("close", fd=fd)
        a.ok("rename", **{"from": tmp, "to": p})
        fb = b.ok("open", path=p, mode="r")["fd"]
        got = expect_data("B", b.ok("pread", fd=fb, off=0, len=200), ord("n"), 200, "the file renamed over it")
        b.ok("close", fd=fb)
        return got

    report.run("B reads what A wrote", written_then_read, cached=True)
    report.run("B's open file reads A's rewrite of bytes B had read", rewrite_seen_by_open_file, cached=True)
    report.run("B sees the length A's write beyond the end gave", extended_by_write, cached=True)
    report.run("B sees the lengths A's ftruncate set (growing, shrinking)", truncated, cached=True)
    report.run("A reads what B wrote", other_way, cached=True)
    report.run("B finds a file A made after B looked for it", file_made_after_lookup, cached=True)
    report.run("B opens the new file A renamed over an old one", replaced_by_rename, cached=True)
    for who, key in ((a, "fa"), (b, "fb")):
        if key in state:
            who.call("close", fd=state[key])


# Ranges (start, length): a small one, the whole-file range [0, 2^31 - 1) that
# the library locks, the byte at 2^31 it probes, and one far beyond the end.
LOCK_RANGES = [(100, 50), (0, (1 << 31) - 1), (1 << 31, 1), (1 << 40, 4096)]


def lock_problems(who, ans, want_type, start=None, length=None):
    if "errno" in ans:
        return ["%s's F_GETLK failed: %s" % (who, ans["error"])]
    if ans["type"] != want_type:
        return ["%s's F_GETLK sees %s, not %s" % (who, ans["type"], want_type)]
    if want_type != "un" and (ans["start"], ans["len"]) != (start, length):
        return ["%s's F_GETLK sees [%d, +%d), not [%d, +%d)" % (who, ans["start"], ans["len"], start, length)]
    return []


def conflict_problems(who, ans):
    if ans.get("errno") in (errno.EAGAIN, errno.EACCES):
        return []
    if "errno" in ans:
        return ["%s's conflicting lock failed with %s, not EAGAIN/EACCES" % (who, ans["error"])]
    return ["%s's conflicting lock was granted" % who]


def released_problems(b, fb, kind, start, length, how):
    """B looks once, at once, for a lock `how` should have released; when B
    still sees it, says whether it was gone within 5 seconds."""
    ans = b.call("getlk", fd=fb, kind=kind, type="wr", start=start, len=length)
    problems = lock_problems("B", ans, "un")
    if not problems:
        return []
    t0 = time.monotonic()
    while time.monotonic() - t0 < 5:
        time.sleep(0.05)
        if not lock_problems("B", b.call("getlk", fd=fb, kind=kind, type="wr", start=start, len=length), "un"):
            return ["right after %s: %s; gone %.2fs later" % (how, problems[0], time.monotonic() - t0)]
    return ["after %s: %s, still 5s later" % (how, problems[0])]


def lock_checks(report, a, b, d, prefix_a):
    f = os.path.join(d, "locks")
    fa = a.ok("open", path=f, mode="rwct")["fd"]
    a.ok("pwrite", fd=fa, off=0, len=1000, byte=ord("l"))
    fb = b.ok("open", path=f, mode="rw")["fd"]

    for kind in ("ofd", "posix"):

        def exact_ranges():
            p = []
            for start, length in LOCK_RANGES:
                end = start + length
                a.ok("setlk", fd=fa, kind=kind, type="wr", start=start, len=length)
                probes = [(0, 0, "wr"), (start, 1, "wr"), (end - 1, 1, "wr"), (end, 1, "un")]
                if start > 0:
                    probes.append((start - 1, 1, "un"))
                for ps, pl, want in probes:
                    ans = b.call("getlk", fd=fb, kind=kind, type="wr", start=ps, len=pl)
                    p += ["[%d, +%d) probed at [%d, +%d): %s" % (start, length, ps, pl, x)
                          for x in lock_problems("B", ans, want, start, length)]
                p += ["[%d, +%d): %s" % (start, length, x)
                      for x in conflict_problems("B", b.call("setlk", fd=fb, kind=kind, type="wr", start=start, len=1))]
                a.ok("setlk", fd=fa, kind=kind, type="un", start=start, len=length)
                p += ["[%d, +%d) after A's unlock: %s" % (start, length, x)
                      for x in lock_problems("B", b.call("getlk", fd=fb, kind=kind, type="wr", start=0, len=0), "un")]
            return p

        def read_lock():
            a.ok("setlk", fd=fa, kind=kind, type="rd", start=200, len=10)
            p = lock_problems("B", b.call("getlk", fd=fb, kind=kind, type="rd", start=200, len=10), "un")
            p += lock_problems("B", b.call("getlk", fd=fb, kind=kind, type="wr", start=0, len=0), "rd", 200, 10)
            shared = b.call("setlk", fd=fb, kind=kind, type="rd", start=205, len=1)
            if "errno" in shared:
                p.append("B's shared read lock was refused: %s" % shared["error"])
            else:
                b.ok("setlk", fd=fb, kind=kind, type="un", start=205, len=1)
            p += conflict_problems("B", b.call("setlk", fd=fb, kind=kind, type="wr", start=209, len=1))
            a.ok("setlk", fd=fa, kind=kind, type="un", start=200, len=10)
            return p

        def other_way():
            b.ok("setlk", fd=fb, kind=kind, type="wr", start=300, len=20)
            p = lock_problems("A", a.call("getlk", fd=fa, kind=kind, type="wr", start=0, len=0), "wr", 300, 20)
            p += conflict_problems("A", a.call("setlk", fd=fa, kind=kind, type="wr", start=319, len=1))
            b.ok("setlk", fd=fb, kind=kind, type="un", start=300, len=20)
            return p

        def released_by_close():
            a2 = Machine("A2", prefix_a)
            try:
                fd = a2.ok("open", path=f, mode="rw")["fd"]
                a2.ok("setlk", fd=fd, kind=kind, type="wr", start=400, len=10)
                p = lock_problems("B", b.call("getlk", fd=fb, kind=kind, type="wr", start=0, len=0), "wr", 400, 10)
                if p:
                    return p
                a2.ok("close", fd=fd)
                return released_problems(b, fb, kind, 400, 10, "A's close")
            finally:
                a2.stop()

        def released_by_death():
            a2 = Machine("A2", prefix_a)
            try:
                fd = a2.ok("open", path=f, mode="rw")["fd"]
                a2.ok("setlk", fd=fd, kind=kind, type="wr", start=500, len=10)
                p = lock_problems("B", b.call("getlk", fd=fb, kind=kind, type="wr", start=0, len=0), "wr", 500, 10)
                if p:
                    return p
                os.kill(a2.proc.pid, signal.SIGKILL)
                a2.proc.wait()
                return released_problems(b, fb, kind, 500, 10, "A was killed")
            finally:
                a2.kill()

        def pid_seen():
            a.ok("setlk", fd=fa, kind=kind, type="wr", start=600, len=1)
            ans = b.call("getlk", fd=fb, kind=kind, type="wr", start=600, len=1)
            a.ok("setlk", fd=fa, kind=kind, type="un", start=600, len=1)
            local = "-1" if kind == "ofd" else "the holder's pid"
            report.line("INFO", "%s: l_pid B's F_GETLK reports" % kind,
                        "%s (A's agent is pid %d; a local file system reports %s)" % (ans.get("pid"), a.pid, local))

        report.run("%s: B sees A's write lock with its exact range" % kind, exact_ranges)
        report.run("%s: A's read lock is shared with B, not with B's write lock" % kind, read_lock)
        report.run("%s: A sees B's lock" % kind, other_way)
        report.run("%s: A's lock is gone for B once A closes the file" % kind, released_by_close, cached=True)
        report.run("%s: A's lock is gone for B once A is killed" % kind, released_by_death, cached=True)
        pid_seen()

    def two_files_of_one_program():
        # How the library tells that locks are seen at all: a lock through one
        # open file, asked about through another of the same program.
        probe = 1 << 31
        other = a.ok("open", path=f, mode="r")["fd"]
        try:
            a.ok("setlk", fd=fa, kind="ofd", type="rd", start=probe, len=1)
            p = lock_problems("A", a.call("getlk", fd=other, kind="ofd", type="wr", start=probe, len=1), "rd", probe, 1)
            a.ok("setlk", fd=fa, kind="ofd", type="un", start=probe, len=1)
            a.ok("setlk", fd=fa, kind="ofd", type="wr", start=10, len=5)
            p += conflict_problems("A's other file", a.call("setlk", fd=other, kind="ofd", type="rd", start=12, len=1))
            a.ok("setlk", fd=fa, kind="ofd", type="un", start=10, len=5)
            return p
        finally:
            a.call("close", fd=other)

    def ofd_against_posix():
        a.ok("setlk", fd=fa, kind="ofd", type="wr", start=700, len=5)
        p = lock_problems("B (posix)", b.call("getlk", fd=fb, kind="posix", type="wr", start=0, len=0), "wr", 700, 5)
        a.ok("setlk", fd=fa, kind="ofd", type="un", start=700, len=5)
        a.ok("setlk", fd=fa, kind="posix", type="wr", start=710, len=5)
        p += lock_problems("B (ofd)", b.call("getlk", fd=fb, kind="ofd", type="wr", start=0, len=0), "wr", 710, 5)
        a.ok("setlk", fd=fa, kind="posix", type="un", start=710, len=5)
        return p

    report.run("ofd: two open files of one program on A exclude each other", two_files_of_one_program)
    report.run("ofd and posix locks of A and B see each other", ofd_against_posix)
    a.call("close", fd=fa)
    b.call("close", fd=fb)


def main():
    try:
        d = os.environ["ZR_GLUSTER_DIR"]
        prefix_a = shlex.split(os.environ["ZR_GLUSTER_NSENTER_A"])
        prefix_b = shlex.split(os.environ["ZR_GLUSTER_NSENTER_B"])
    except KeyError as e:
        print("coherence_check.py: %s is not set: run it through env.sh check" % e, file=sys.stderr)
        return 2
    settings = os.environ.get("ZR_GLUSTER_SETTINGS", "tuned")
    report = Report(stale_ok=settings == "default")
    print("replica %s, %s settings, directory %s" % (os.environ.get("ZR_GLUSTER_REPLICA", "?"), settings, d))

    a = b = None
    try:
        a = Machine("A", prefix_a)
        b = Machine("B", prefix_b)
        for who in (a, b):
            if who.call("stat", path=d).get("errno"):
                print("coherence_check.py: machine %s does not see %s" % (who.name, d), file=sys.stderr)
                return 2
        report.run("outside A and B the volume is not seen",
                   lambda: ["%s exists outside A and B" % d] if os.path.exists(d) else [])
        data_checks(report, a, b, d)
        lock_checks(report, a, b, d, prefix_a)
    except AgentGone as e:
        report.line("FAIL", "the agents answer", str(e))
    finally:
        for who in (a, b):
            if who:
                who.stop()

    c = report.counts
    print("%d passed, %d failed" % (c["PASS"], c["FAIL"]))
    if c["STALE"]:
        print("%d checks saw what default settings allow: old data, lengths, names or locks" % c["STALE"])
    return 1 if c["FAIL"] else 0


if __name__ == "__main__":
    sys.exit(serve() if sys.argv[1:] == ["--agent"] else main())
