"""zr's Python module beside Python's sqlite3 and lmdb, on the same records.

    cmake -S . -B build/pyrelease -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_TESTS=OFF -DZR_BUILD_PYTHON=ON
    cmake --build build/pyrelease --target zr_python
    PYTHONPATH=build/pyrelease/python /usr/bin/python3 bench/python/bench.py [--records N] [--dir D]

(The test build's library carries the test suite's fault hooks on every
system call: measure a build without the tests, as the C++ benchmarks do.)

200,000 records of 64 bytes, each with a 16-byte key at its start, in random
order (the same for every store), are added, looked up by key and walked in
key order:

  zr      a data file of raw 64-byte records and an index file over the key;
          the adds one call each (data.add) and in batches (data.add_many),
          the lookups idx.find(key), the walk for rec in idx (and batched).
  sqlite3 one table (key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID, one
          transaction, executemany for the adds, journal_mode=OFF,
          synchronous=OFF, a 256 MiB cache.
  lmdb    one environment, one write transaction for the adds.

It prints microseconds per record for each phase and store (the best of
three rounds, each on new files), zr's ratios to
the others, and zr's own cost per call: the time of the Python call minus
that of the library's C calls on the same work (run in a loop in C++).
"""

import argparse
import os
import random
import shutil
import sqlite3
import sys
import tempfile
import time

import lmdb

import zr

RECORD, KEY = 64, 16


# A text key segment ends at a zero byte: the keys hold none.
NO_ZERO = bytes([1]) + bytes(range(1, 256))


def records(n, seed=1):
    rnd = random.Random(seed)
    keys = set()
    while len(keys) < n:
        keys.add(rnd.getrandbits(8 * KEY).to_bytes(KEY, "big").translate(NO_ZERO))
    keys = list(keys)
    rnd.shuffle(keys)
    # The key, then 48 bytes of the record's own.
    return [k + rnd.getrandbits(8 * (RECORD - KEY)).to_bytes(RECORD - KEY, "big") for k in keys]


def timed(f):
    t0 = time.perf_counter()
    out = f()
    return time.perf_counter() - t0, out


def bench_zr(dir, recs, lookups, batch):
    with zr.Client() as c:
        data = c.create(os.path.join(dir, "b%d.dat" % batch), record_size=RECORD)
        idx = data.create_index(os.path.join(dir, "b%d.idx" % batch), keys=[[("s", 0, KEY)]])
        ix = idx[0]
        if batch > 1:
            t_add, _ = timed(lambda: data.add_many(recs))
        else:
            add = data.add
            t_add, _ = timed(lambda: [add(r) for r in recs])
        find = ix.find

        def look():
            for k in lookups:
                if find(k) is None:
                    raise SystemExit("zr: a key not found")
        t_find, _ = timed(look)

        def walk():
            n = 0
            for _ in (ix.range(batch=batch) if batch > 1 else ix):
                n += 1
            return n
        t_walk, n = timed(walk)
        assert n == len(recs), n
        data.close()
    return t_add, t_find, t_walk


def bench_zr_c(dir, recs, lookups):
    """The library's C calls alone on the same work, looped in C++."""
    with zr.Client() as c:
        data = c.create(os.path.join(dir, "c.dat"), record_size=RECORD)
        idx = data.create_index(os.path.join(dir, "c.idx"), keys=[[("s", 0, KEY)]])
        t_add = zr._zr._c_add(data, b"".join(recs), RECORD)
        t_find = zr._zr._c_find(idx[0], b"".join(lookups), KEY)
        t_walk, n = zr._zr._c_walk(idx[0])
        assert n == len(recs)
        data.close()
    return t_add, t_find, t_walk


def bench_sqlite(dir, recs, lookups):
    db = sqlite3.connect(os.path.join(dir, "b.sqlite"), isolation_level=None)
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    db.execute("PRAGMA cache_size=-262144")  # 256 MiB
    db.execute("CREATE TABLE r (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID")
    db.execute("BEGIN")

    def add():
        db.executemany("INSERT INTO r VALUES (?, ?)", ((r[:KEY], r) for r in recs))
    t_add, _ = timed(add)
    db.execute("COMMIT")
    q = "SELECT v FROM r WHERE k = ?"

    def look():
        ex = db.execute
        for k in lookups:
            if ex(q, (k,)).fetchone() is None:
                raise SystemExit("sqlite3: a key not found")
    t_find, _ = timed(look)

    def walk():
        n = 0
        for _ in db.execute("SELECT k, v FROM r ORDER BY k"):
            n += 1
        return n
    t_walk, n = timed(walk)
    assert n == len(recs)
    db.close()
    return t_add, t_find, t_walk


def bench_lmdb(dir, recs, lookups):
    env = lmdb.open(os.path.join(dir, "b.lmdb"), map_size=1 << 30, sync=False, metasync=False)

    def add():
        with env.begin(write=True) as txn:
            put = txn.put
            for r in recs:
                put(r[:KEY], r)
    t_add, _ = timed(add)

    def look():
        with env.begin() as txn:
            get = txn.get
            for k in lookups:
                if get(k) is None:
                    raise SystemExit("lmdb: a key not found")
    t_find, _ = timed(look)

    def walk():
        n = 0
        with env.begin() as txn:
            for _ in txn.cursor():
                n += 1
        return n
    t_walk, n = timed(walk)
    assert n == len(recs)
    env.close()
    return t_add, t_find, t_walk


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--records", type=int, default=200_000)
    ap.add_argument("--rounds", type=int, default=3, help="rounds, of which each phase's best counts")
    ap.add_argument("--dir", default=None, help="where the files go (default: a temporary folder)")
    a = ap.parse_args()
    n = a.records
    recs = records(n)
    lookups = [r[:KEY] for r in recs]
    random.Random(2).shuffle(lookups)
    dir = tempfile.mkdtemp(prefix="zr-pybench-", dir=a.dir)
    try:
        runs = {
            "zr": lambda: bench_zr(dir, recs, lookups, 1),
            "zr batched": lambda: bench_zr(dir, recs, lookups, 256),
            "sqlite3": lambda: bench_sqlite(dir, recs, lookups),
            "lmdb": lambda: bench_lmdb(dir, recs, lookups),
            "C calls": lambda: bench_zr_c(dir, recs, lookups),
        }
        # The best of a few rounds of each phase, each round on new files.
        results = {}
        for _ in range(a.rounds):
            for name, run in runs.items():
                got = run()
                results[name] = [min(x, y) for x, y in zip(results.get(name, got), got)]
                for f in os.listdir(dir):
                    p = os.path.join(dir, f)
                    shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        c_calls = results.pop("C calls")
    finally:
        shutil.rmtree(dir)
    us = {k: [t * 1e6 / n for t in v] for k, v in results.items()}
    cus = [t * 1e6 / n for t in c_calls]
    phases = ["add", "lookup", "walk"]
    print(f"{n} records of {RECORD} bytes, {KEY}-byte keys in random order; Python {sys.version.split()[0]}, "
          f"sqlite {sqlite3.sqlite_version}, lmdb {lmdb.version()}")
    print("µs per record      " + "".join(f"{p:>10}" for p in phases))
    for k, v in us.items():
        print(f"{k:<18} " + "".join(f"{x:10.3f}" for x in v))
    print(f"{'zr C calls alone':<18} " + "".join(f"{x:10.3f}" for x in cus))
    print("ratios (lower is faster for zr)")
    for mine in ("zr", "zr batched"):
        for peer in ("sqlite3", "lmdb"):
            print(f"  {mine + ' / ' + peer:<18}" + "".join(f"{m / p:10.2f}" for m, p in zip(us[mine], us[peer])))
    print("zr's own cost per call (module minus C calls), µs")
    for mine in ("zr", "zr batched"):
        print(f"  {mine:<16} " + "".join(f"{m - c:10.3f}" for m, c in zip(us[mine], cus)))


if __name__ == "__main__":
    main()
