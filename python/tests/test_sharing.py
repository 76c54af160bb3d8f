"""Several Python processes and threads on the same files."""
import faulthandler
import multiprocessing
import os
import signal
import threading

import pytest

import zr

FIELDS = [("id", "l"), ("who", "s", 8)]

# The steps of the processes are ordered by pipes, never by waiting a while.
ctx = multiprocessing.get_context("fork")

def recv(conn):
    """The other process's next word; a process that failed says none."""
    assert conn.poll(60), "the other process said nothing"
    return conn.recv()


pytestmark = pytest.mark.skipif(not zr.sharing_available(), reason="no file locks for multi-user mode")


def _writer(path, ipath, conn):
    """Adds records 100.. in its own client, each step on the parent's word."""
    with zr.Client(multi_user=True) as c:
        data = c.open(path)
        idx = data.open_index(ipath)
        conn.send("open")
        for i in range(conn.recv()):
            zr.retry_locked(data.add, {"id": 100 + i, "who": "child"})
        conn.send([r.id for r in idx[0]])
        assert conn.recv() == "check"
        conn.send(idx[0].find(7).who if idx[0].find(7) else None)
        idx.close()
        data.close()


def test_two_processes_share_files_in_multi_user_mode(tmp_path):
    path, ipath = str(tmp_path / "s.dat"), str(tmp_path / "s.idx")
    with zr.Client(multi_user=True) as c:
        data = c.create(path, fields=FIELDS)
        idx = data.create_index(ipath, keys=[["id"]])
        for i in range(5):
            data.add({"id": i, "who": "parent"})
        mine, theirs = ctx.Pipe()
        child = ctx.Process(target=_writer, args=(path, ipath, theirs))
        child.start()
        assert recv(mine) == "open"
        mine.send(3)
        seen = recv(mine)
        assert seen == [0, 1, 2, 3, 4, 100, 101, 102]
        # The parent sees the child's records, and the child the parent's next one.
        assert len(data) == 8
        assert idx[0].find(101).who == "child"
        data.add({"id": 7, "who": "parent"})
        mine.send("check")
        assert recv(mine) == "parent"
        child.join(30)
        assert child.exitcode == 0


def _holder(path, conn, what):
    with zr.Client(multi_user=True) as c:
        data = c.open(path)
        lock = data.lock() if what == "file" else data.lock_record(1)
        assert lock.held
        conn.send("held")
        conn.recv()          # killed here, holding the lock


@pytest.mark.parametrize("what", ["file", "record"])
def test_a_killed_process_s_locks_are_freed(tmp_path, what):
    path = str(tmp_path / "k.dat")
    with zr.Client(multi_user=True) as c:
        data = c.create(path, fields=FIELDS)
        data.add({"id": 1, "who": "x"})
        mine, theirs = ctx.Pipe()
        child = ctx.Process(target=_holder, args=(path, theirs, what))
        child.start()
        assert recv(mine) == "held"
        take = data.lock if what == "file" else (lambda: data.lock_record(1))
        with pytest.raises(zr.LockedError) as e:
            take()
        assert e.value.status == zr.LOCKED
        assert e.value.call == ("ZRLOCKD" if what == "file" else "ZRLOCKDR")
        assert str(e.value) == f"{e.value.call} on {path}: {zr.status_text(zr.LOCKED)} ({zr.LOCKED})"
        os.kill(child.pid, signal.SIGKILL)
        child.join(30)
        assert child.exitcode == -signal.SIGKILL
        with take() as lock:
            assert lock.held
            data.update(1, {"id": 1, "who": "parent"})
        assert data.get(1).who == "parent"


def test_explicit_locks_as_context_managers(tmp_path):
    path = str(tmp_path / "l.dat")
    with zr.Client(multi_user=True) as c:
        data = c.create(path, fields=FIELDS)
        idx = data.create_index(str(tmp_path / "l.idx"), keys=[["id"]])
        data.add({"id": 1, "who": "x"})
        with data.lock() as whole:
            assert whole.held
            with data.lock_record(1) as inner:
                assert not inner.held       # inside the file's lock: nothing of its own
        with idx.lock() as il:
            assert il.held
        # Released: another client takes them at once.
        with zr.Client(multi_user=True) as other:
            d2 = other.open(path)
            with d2.lock() as again:
                assert again.held


def test_other_threads_run_while_a_call_waits(tmp_path):
    """A thread whose library call waits in the system (an open of a FIFO no one
    writes yet) leaves the interpreter to the others: the main thread runs
    Python meanwhile, sees the thread blocked inside the call, and only then
    lets it go on."""
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    outcome = []

    def waiter():
        with zr.Client() as c:
            try:
                c.import_dbase(str(tmp_path / "new.dat"), fifo)
            except zr.Error as e:
                outcome.append(e)

    # Were the interpreter's lock held through the call, nothing below would
    # run: the watchdog (a thread of its own, outside the interpreter) ends
    # the process instead of letting it hang.
    faulthandler.dump_traceback_later(60, exit=True)
    try:
        t = threading.Thread(target=waiter)
        t.start()
        wchan = f"/proc/self/task/{t.native_id}/wchan"
        polls = 0
        while True:
            polls += 1
            try:
                with open(wchan) as f:
                    if f.read().strip() == "wait_for_partner":
                        break
            except FileNotFoundError:
                pytest.fail("the thread ended before it waited")
        assert t.is_alive()
        fd = os.open(fifo, os.O_WRONLY)
        os.close(fd)
        t.join(30)
    finally:
        faulthandler.cancel_dump_traceback_later()
    assert not t.is_alive()
    assert len(outcome) == 1 and outcome[0].call == "ZRIMPDB3"


def test_threads_on_one_client_take_turns(tmp_path):
    with zr.Client() as c:
        data = c.create(str(tmp_path / "t.dat"), fields=FIELDS)
        idx = data.create_index(str(tmp_path / "t.idx"), keys=[["id"]])

        def add(base):
            for i in range(2000):
                data.add({"id": base + i, "who": "t"})
        ts = [threading.Thread(target=add, args=(k * 10000,)) for k in range(4)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        assert len(data) == 8000
        assert [r.id for r in idx[0]] == sorted(k * 10000 + i for k in range(4) for i in range(2000))
