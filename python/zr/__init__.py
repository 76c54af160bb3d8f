"""zr: data files of records, B-tree index files over them, multi-user
locking and dBase III interchange.

    import zr
    with zr.Client() as c:
        with c.create("people.dat", fields=[("id", "L"), ("name", "s", 20)]) as people:
            people.add({"id": 1, "name": "Ada"})
            idx = people.create_index("people.idx", keys=[["name"], ["id"]])
            print(idx[0].find("Ada"))          # Record(id=1, name='Ada')
            for rec in reversed(idx[1]): ...

Errors are zr.Error (with .status, .call and the library's sentence), and
its subclasses zr.LockedError and zr.ChangedError, which ask a multi-user
caller to try again (zr.retry_locked)."""

import time as _time

from ._zr import (  # noqa: F401
    BAD_RECORD_NUMBER,
    DATA_NOT_OPEN,
    FILE_EXISTS,
    INDEX_FILE_NOT_OPEN,
    LOCKED,
    NO_DATA_FILE,
    RECORD_COUNT_CHANGED,
    ChangedError,
    Client,
    DataFile,
    Error,
    Index,
    IndexFile,
    IndexRange,
    Lock,
    LockedError,
    format_version,
    sharing_available,
    status_text,
)

__all__ = [
    "Client", "DataFile", "IndexFile", "Index", "IndexRange", "Lock",
    "Error", "LockedError", "ChangedError", "retry_locked",
    "from_pandas", "status_text", "format_version", "sharing_available",
]


def retry_locked(f, *args, attempts=20, pause=0.001, **kwargs):
    """Calls f(*args, **kwargs) until it returns without zr.LockedError or
    zr.ChangedError, at most `attempts` times, `pause` seconds apart; the
    last refusal is raised. In multi-user mode every lock is already tried
    many times before a call refuses: this is the caller's later try. f is
    made again whole, so it should be one change, or a read."""
    for i in range(1, attempts + 1):
        try:
            return f(*args, **kwargs)
        except (LockedError, ChangedError):
            if i >= attempts:
                raise
        _time.sleep(pause)


# ---- pandas (when it is installed) ----

def _pandas():
    try:
        import pandas
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("zr's pandas conversions need pandas (Debian: python3-pandas)") from e
    return pandas


def _to_pandas(self, deleted=False):
    """The records as a pandas DataFrame, one column per field, indexed by
    record number; deleted records only with deleted=True (then with a
    column "deleted")."""
    pd = _pandas()
    names = list(self.Record._fields)
    rows, numbers, marks = [], [], []
    for rec in self:
        if rec.deleted and not deleted:
            continue
        rows.append(tuple(rec))
        numbers.append(rec.number)
        marks.append(rec.deleted)
    df = pd.DataFrame.from_records(rows, columns=names, index=pd.Index(numbers, name="number"))
    for name, ftype, _ in self.fields:
        df[name] = df[name].astype(_DTYPES.get(ftype, object))
    if deleted:
        df["deleted"] = marks
    return df


# Field type letter and the numpy dtype of its column.
_DTYPES = {"i": "int16", "h": "int16", "U": "uint16", "H": "uint16", "l": "int32", "L": "uint32",
           "f": "float32", "d": "float64"}


def _field_of(name, series, encoding):
    kind = series.dtype.kind
    if kind == "b":
        return (name, "c")
    if kind in "iu":
        small, large = ("i", "l") if kind == "i" else ("U", "L")
        if series.dtype.itemsize <= 2:
            return (name, small)
        if series.dtype.itemsize > 4 and len(series):
            lo, hi = (-2**31, 2**31 - 1) if kind == "i" else (0, 2**32 - 1)
            if series.min() < lo or series.max() > hi:
                raise ValueError(f"column {name!r}: values beyond 32 bits have no field type")
        return (name, large)
    if kind == "f":
        return (name, "f" if series.dtype.itemsize == 4 else "d")
    if kind in "OSU":
        def width(v):
            if isinstance(v, bytes):
                return len(v)
            return len(str(v).encode(encoding or "utf-8"))
        longest = max((width(v) for v in series), default=1)
        return (name, "s", max(1, longest))
    raise ValueError(f"column {name!r} of dtype {series.dtype} has no field type")


def from_pandas(df, path, client=None, *, encoding="utf-8", index_column=False):
    """A new data file at `path` holding the rows of the DataFrame `df`, one
    field per column (integers as 16- or 32-bit fields by their dtype, floats
    as "f"/"d", text as "s" of the longest value's length, bool as "c"); it is
    returned open, on `client` or a client of its own."""
    pd = _pandas()
    if index_column:
        df = df.reset_index()
    fields = [_field_of(str(col), df[col], encoding) for col in df.columns]
    own = client is None
    if own:
        client = Client()
    try:
        data = client.create(path, fields=fields, encoding=encoding)
    except BaseException:
        if own:
            client.close()
        raise
    columns = []
    for (name, letter, *_), col in zip(fields, df.columns):
        values = df[col].tolist()
        if letter == "c":
            values = ["y" if v else "n" for v in values]
        elif letter in "sc":
            values = ["" if v is None or (isinstance(v, float) and pd.isna(v)) else v for v in values]
        columns.append(values)
    data.add_many(zip(*columns), duplicates=True)
    return data


DataFile.to_pandas = _to_pandas

for _cls in (Client, DataFile, IndexFile, Index, IndexRange, Lock, Error, LockedError, ChangedError):
    _cls.__module__ = "zr"
del _cls
