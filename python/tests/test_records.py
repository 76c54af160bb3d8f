import pytest

import zr

ALL_TYPES = [("s", "s", 8), ("c", "c"), ("i", "i"), ("h", "h"), ("U", "U"), ("H", "H"),
             ("l", "l"), ("L", "L"), ("f", "f"), ("d", "d")]


@pytest.mark.parametrize("values", [
    ("text", "x", -32768, 32767, 0, 65535, -2**31, 2**32 - 1, 1.5, -2.25),
    ("", "", 0, 0, 0, 0, 0, 0, 0.0, 0.0),
    ("8 bytes!", "\x7f", 32767, -32768, 65535, 0, 2**31 - 1, 0, -1e30, 1e300),
])
def test_every_field_type_round_trips(client, tmp_path, values):
    data = client.create(str(tmp_path / "t.dat"), fields=ALL_TYPES)
    assert data.record_size == 8 + 1 + 2 * 4 + 4 * 3 + 8
    assert [f[1] for f in data.fields] == [t[1] for t in ALL_TYPES]
    n = data.add(values)
    rec = data.get(n)
    assert rec.number == n and rec.deleted is False
    got = tuple(rec)
    assert got[:8] == values[:8]
    assert got[8] == pytest.approx(values[8], rel=1e-6)
    assert got[9] == values[9]
    # The same file opened again reads the same values through its field table.
    data.close()
    again = client.open(str(tmp_path / "t.dat"))
    assert tuple(again.get(n))[:8] == values[:8]


def test_dicts_records_and_tuples_are_accepted(client, tmp_path):
    data = client.create(str(tmp_path / "p.dat"), fields=[("id", "L"), ("name", "s", 10)])
    a = data.add({"name": "Ada"})            # a missing field is zero / empty
    b = data.add((7, "Bob"))
    c = data.add(data.get(b))               # a Record read back in
    assert data.get(a)._asdict() == {"id": 0, "name": "Ada"}
    assert data.get(c).name == "Bob" and data.get(c).id == 7
    assert data.Record._fields == ("id", "name")


@pytest.mark.parametrize("record, message", [
    ({"id": -1, "name": "x"}, "out of the range"),
    ({"id": 2**32, "name": "x"}, "out of the range"),
    ({"id": 1.5, "name": "x"}, "an int is needed"),
    ({"id": 1, "name": "far too long a name"}, "do not fit"),
    ({"id": 1, "nmae": "x"}, "no field named 'nmae'"),
    ((1,), "1 values for a record of 2 fields"),
    ({"id": 1, "name": 3}, "a str or bytes is needed"),
])
def test_a_refused_value_changes_nothing(client, tmp_path, record, message):
    data = client.create(str(tmp_path / "p.dat"), fields=[("id", "L"), ("name", "s", 10)])
    with pytest.raises(ValueError, match=message):
        data.add(record)
    assert len(data) == 0


def test_text_as_bytes_or_in_another_encoding(client, tmp_path):
    path = str(tmp_path / "e.dat")
    data = client.create(path, fields=[("name", "s", 6)], encoding="latin-1")
    data.add({"name": "Gödel"})
    assert data.get(1).name == "Gödel"
    data.close()
    raw = client.open(path, encoding=None)
    assert raw.get(1).name == "G\xf6del".encode("latin-1")
    raw.close()
    utf8 = client.open(path)
    with pytest.raises(UnicodeDecodeError):
        utf8.get(1)


def test_raw_records_without_a_field_table(client, tmp_path):
    data = client.create(str(tmp_path / "r.dat"), record_size=4)
    data.add(b"abcd")
    with pytest.raises(ValueError, match="a record of 3 bytes for records of 4"):
        data.add(b"abc")
    assert data.get(1).data == b"abcd"
    var = client.create(str(tmp_path / "v.dat"), variable=True)
    var.add(b"short")
    var.add(b"a longer one")
    assert [r.data for r in var] == [b"short", b"a longer one"]
    assert var.record_size == -1


def test_delete_restore_update_and_storage_order(people):
    data, idx = people
    assert len(data) == 5
    assert data.delete(2) is True and data.delete(2) is False
    assert [(r.number, r.deleted) for r in data] == [(1, False), (2, True), (3, False), (4, False), (5, False)]
    assert data.restore(2) is True and data.restore(2) is False
    assert data.counters()["deleted"] == 0
    # A change of a key field: refused unless allowed, and then the record moves.
    assert data.update(1, {"id": 10, "name": "Hopper", "born": 1907}) == "key_changed"
    assert data.get(1).born == 1906
    assert data.update(1, {"id": 10, "name": "Hopper", "born": 1907}, move="allow") == "moved"
    assert idx[1].find(10).born == 1907
    assert data.update(idx[1].find(10).number, {"id": 20, "name": "Hopper", "born": 1907},
                       move="allow") == "duplicate"
    with pytest.raises(ValueError, match="move is"):
        data.update(1, data.get(1), move="sometimes")


def test_duplicate_keys_refused_or_accepted(client, tmp_path):
    data = client.create(str(tmp_path / "d.dat"), fields=[("id", "l")])
    idx = data.create_index(str(tmp_path / "d.idx"), keys=[["id"]])
    assert data.add({"id": 1}) == 1
    assert data.add({"id": 1}) is None
    assert data.add({"id": 1}, duplicates=True) == 2
    data.duplicates = True
    assert data.add({"id": 1}) == 3
    assert sorted(r.number for r in idx[0]) == [1, 2, 3]


def test_records_outlive_their_file_and_client(tmp_path):
    import gc
    with zr.Client() as c:
        data = c.create(str(tmp_path / "o.dat"), fields=[("name", "s", 10)])
        data.add({"name": "kept"})
        rec = data.get(1)
        data.close()
        del data
    gc.collect()
    assert rec.name == "kept" and rec._asdict() == {"name": "kept"} and rec.number == 1


def test_add_many_counts_what_it_added(client, tmp_path):
    data = client.create(str(tmp_path / "m.dat"), fields=[("id", "l"), ("name", "s", 4)])
    idx = data.create_index(str(tmp_path / "m.idx"), keys=[["id"]])  # open while it is referenced
    assert data.add_many([(i % 5, "x") for i in range(10)]) == 5
    assert data.add_many(({"id": i} for i in range(10)), duplicates=True) == 10
    assert len(data) == 15 and len(list(idx[0])) == 15
    with pytest.raises(ValueError, match="field 'name'"):
        data.add_many([(20, "ok"), (1, "too long"), (21, "no")])
    assert len(data) == 16 and data.get(16).id == 20


def test_field_names_that_are_not_identifiers_or_not_utf8(client, tmp_path):
    path = str(tmp_path / "n.dat")
    data = client.create(path, fields=[("first name", "s", 4), ("G\xf6del".encode("latin-1"), "l"),
                                       ("number", "i"), ("", "c")])
    data.close()
    again = client.open(path)
    # Not UTF-8: read as Latin-1; the names of .number and .deleted and empty ones made distinct.
    assert again.Record._fields == ("first name", "Gödel", "number_", "field4")
    again.add(("ab", 5, 6, "z"))
    rec = again.get(1)
    assert getattr(rec, "first name") == "ab" and rec.Gödel == 5 and rec.number_ == 6 and rec.number == 1
