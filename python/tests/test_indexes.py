import codecs
import gc

import pytest

import zr


def ids(recs):
    return [r.id for r in recs]


def test_find_and_prefix(people):
    data, idx = people
    by_name = idx[0]
    rec = by_name.find("Knuth", 1938)
    assert (rec.id, rec.number, rec.deleted) == (20, 2, False)
    assert by_name.find(("Knuth", 1900)).id == 40
    assert by_name.find("Knuth", 1901) is None
    assert by_name.prefix("Kn").id == 40          # the first in key order
    assert by_name.prefix("Knuth", 1938).id == 20
    assert by_name.prefix("Z") is None
    with pytest.raises(ValueError, match="every key segment"):
        by_name.find("Knuth")
    with pytest.raises(ValueError, match="3 key values"):
        by_name.find("Knuth", 1, 2)
    with pytest.raises(ValueError, match="key value 2: an int is needed"):
        by_name.find("Knuth", "1938")
    assert idx[1].segments == [("L", 0, 4)]
    assert len(idx) == 2
    with pytest.raises(IndexError):
        idx[2]


def test_iteration_both_ways(people):
    data, idx = people
    assert ids(idx[0]) == [10, 40, 20, 30, 50]
    assert ids(reversed(idx[0])) == [50, 30, 20, 40, 10]
    assert ids(idx[1]) == [10, 20, 30, 40, 50]
    assert ids(reversed(idx[1])) == [50, 40, 30, 20, 10]
    data.delete(3)
    assert [(r.id, r.deleted) for r in idx[1]][2] == (30, True)


@pytest.mark.parametrize("start, stop, expect", [
    (20, 40, [20, 30]),
    (15, 45, [20, 30, 40]),
    (None, 30, [10, 20]),
    (30, None, [30, 40, 50]),
    (None, None, [10, 20, 30, 40, 50]),
    (60, None, []),
    (None, 5, []),
    (30, 30, []),
    (40, 20, []),
    (0, 100, [10, 20, 30, 40, 50]),
])
@pytest.mark.parametrize("batch", [1, 2, 256])
def test_ranges_forwards_and_backwards(people, start, stop, expect, batch):
    data, idx = people
    r = idx[1].range(start, stop, batch=batch)
    assert ids(r) == expect
    assert ids(reversed(r)) == expect[::-1]
    assert ids(idx[1].range(start, stop, reverse=True, batch=batch)) == expect[::-1]
    assert ids(r) == expect      # a range walks again


def test_ranges_by_leading_values(people):
    data, idx = people
    by_name = idx[0]
    assert ids(by_name.range("Knuth", "L")) == [40, 20]
    assert ids(by_name.range(("Knuth", 1901), "Z")) == [20, 30, 50]
    assert ids(reversed(by_name.range("H", "Lz"))) == [30, 20, 40, 10]


def test_index_over_existing_records_and_reopened(people, tmp_path):
    data, idx = people
    idx.close()
    more = data.create_index(str(tmp_path / "born.idx"), keys=[["born"]])
    assert [r.born for r in more[0]] == [1815, 1900, 1906, 1912, 1938]
    more.close()
    with data.open_index(str(tmp_path / "people.idx")) as again:
        assert ids(again[1].range(20, 40)) == [20, 30]
    assert again.closed


def test_float_keys_within_the_precision(client, tmp_path):
    data = client.create(str(tmp_path / "f.dat"), fields=[("x", "d"), ("y", "f")])
    idx = data.create_index(str(tmp_path / "f.idx"), keys=[["x"], ["y"]])
    for x in (1.0, 2.5, -3.25):
        data.add((x, x))
    assert idx[0].find(2.5004).x == 2.5       # within 10 ** -3
    assert idx[0].find(2.504) is None
    client.float_precision = 2
    assert idx[0].find(2.504).x == 2.5
    assert [r.y for r in idx[1]] == [-3.25, 1.0, 2.5]


# ---- An index file stays open over its data file until either is closed ----

def _people_file(client, tmp_path):
    return client.create(str(tmp_path / "p.dat"), fields=[("id", "L"), ("name", "s", 20), ("born", "i")])


def _add_people(data):
    for i, name in enumerate(["Grace", "Ada", "Alan"], start=1):
        assert data.add({"id": i, "name": name, "born": 1900 + i}) == i


@pytest.mark.parametrize("how", ["created", "opened"])
def test_index_file_without_a_reference_takes_the_adds(client, tmp_path, how):
    data = _people_file(client, tmp_path)
    path = str(tmp_path / "p.idx")
    if how == "opened":
        data.create_index(path, keys=[["name"], ["id"]]).close()
        data.open_index(path)
    else:
        data.create_index(path, keys=[["name"], ["id"]])
    gc.collect()
    _add_people(data)
    assert data.add({"id": 2, "name": "Bob", "born": 1}) is None   # the index refuses the duplicate id
    data.close()
    with client.open(str(tmp_path / "p.dat")) as again, again.open_index(path) as idx:
        assert idx[1].find(3).name == "Alan"
        assert [r.name for r in idx[0]] == ["Ada", "Alan", "Grace"]
        assert idx[0].find("Bob") is None


def test_index_file_keeps_its_data_file(client, tmp_path):
    path = str(tmp_path / "p.idx")
    _people_file(client, tmp_path).create_index(path, keys=[["id"]]).close()
    idx = client.open(str(tmp_path / "p.dat")).open_index(path)
    gc.collect()
    assert not idx.closed and [r.id for r in idx[0]] == []
    idx.close()


def _closed(idx):
    assert idx.closed
    for use in (lambda: idx[0], lambda: len(idx), lambda: idx.path):
        with pytest.raises(zr.Error) as e:
            use()
        assert e.value.status == zr.INDEX_FILE_NOT_OPEN


@pytest.mark.parametrize("order", ["index first", "data first", "with blocks", "data's with block"])
def test_close_orders(client, tmp_path, order):
    path = str(tmp_path / "p.idx")
    data = _people_file(client, tmp_path)
    if order == "with blocks":
        with data, data.create_index(path, keys=[["id"]]) as idx:
            _add_people(data)
        assert data.closed
    elif order == "data's with block":
        with data:
            idx = data.create_index(path, keys=[["id"]])
            it = iter(idx[0])
            _add_people(data)
        with pytest.raises(zr.Error):
            next(it)
    else:
        idx = data.create_index(path, keys=[["id"]])
        key = idx[0]
        _add_people(data)
        if order == "index first":
            idx.close()
            assert not data.closed
            assert data.add({"id": 2, "name": "Bob", "born": 1}) == 4   # no index refuses it now
            idx.close()                                                  # closed already: nothing
        data.close()
        idx.close()
        with pytest.raises(zr.Error) as e:
            key.find(1)
        assert e.value.status == zr.INDEX_FILE_NOT_OPEN
    _closed(idx)
    with client.open(str(tmp_path / "p.dat")) as again, again.open_index(path) as idx2:
        assert [r.id for r in idx2[0]] == [1, 2, 3]


def test_index_file_closed_then_opened_again(client, tmp_path):
    data = _people_file(client, tmp_path)
    path = str(tmp_path / "p.idx")
    data.create_index(path, keys=[["id"]]).close()
    for _ in range(10):      # more than the five places of a data file's index files
        data.open_index(path).close()
    data.open_index(path)
    _add_people(data)
    data.close()
    with client.open(str(tmp_path / "p.dat")) as again, again.open_index(path) as idx:
        assert [r.id for r in idx[0]] == [1, 2, 3]


def test_a_walk_takes_one_step_at_a_time(client, tmp_path):
    # A codec of the test's own steps the walk again while its record is decoded.
    refused = []

    def decode(b, errors="strict"):
        try:
            next(walk)
        except ValueError as e:
            refused.append(str(e))
        return bytes(b).decode("ascii"), len(b)

    def search(name):
        if name == "zr_test_reentrant":
            return codecs.CodecInfo(lambda s, errors="strict": (s.encode("ascii"), len(s)), decode,
                                    name="zr_test_reentrant")
        return None

    codecs.register(search)
    try:
        data = client.create(str(tmp_path / "w.dat"), fields=[("name", "s", 8)], encoding="zr_test_reentrant")
        idx = data.create_index(str(tmp_path / "w.idx"), keys=[["name"]])
        for name in ("b", "a", "c"):
            data.add({"name": name})
        walk = iter(idx[0])
        assert [r.name for r in walk] == ["a", "b", "c"]
        assert len(refused) == 3 and "one step at a time" in refused[0]
    finally:
        codecs.unregister(search)
