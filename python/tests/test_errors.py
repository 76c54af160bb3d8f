import pytest

import zr


def test_error_carries_status_call_and_sentence(client, tmp_path):
    with pytest.raises(zr.Error) as e:
        client.open(str(tmp_path / "none.dat"))
    err = e.value
    assert err.status == zr.NO_DATA_FILE and err.call == "ZROPEND"
    assert str(tmp_path / "none.dat") in str(err)
    assert zr.status_text(err.status) in str(err)
    assert not isinstance(err, zr.LockedError)


def test_statuses_as_errors(client, tmp_path):
    path = str(tmp_path / "a.dat")
    data = client.create(path, fields=[("n", "l")])
    with pytest.raises(zr.Error) as e:
        client.create(path, fields=[("n", "l")])
    assert e.value.status == zr.FILE_EXISTS and e.value.call == "ZRCRDATA"
    with pytest.raises(zr.Error) as e:
        data.get(1)
    assert e.value.status == zr.BAD_RECORD_NUMBER and "ZRGETD on " + path in str(e.value)
    data.close()
    with pytest.raises(zr.Error) as e:
        data.add({"n": 1})
    assert e.value.status == zr.DATA_NOT_OPEN
    assert issubclass(zr.LockedError, zr.Error) and issubclass(zr.ChangedError, zr.Error)


def test_closed_client_closes_its_files(tmp_path):
    c = zr.Client()
    data = c.create(str(tmp_path / "a.dat"), fields=[("n", "l")])
    idx = data.create_index(str(tmp_path / "a.idx"), keys=[["n"]])
    data.add({"n": 1})
    c.close()
    assert data.closed and idx.closed
    with pytest.raises(zr.Error):
        data.get(1)
    with pytest.raises(zr.Error):
        idx[0].find(1)
    with zr.Client() as again:
        with again.open(str(tmp_path / "a.dat")) as d2:
            assert d2.get(1).n == 1


def test_settings_as_arguments_and_properties(tmp_path):
    with zr.Client(delete_reuse=True, float_precision=4) as c:
        assert c.delete_reuse and c.float_precision == 4 and not c.multi_user
        data = c.create(str(tmp_path / "r.dat"), fields=[("n", "l")])
        data.add({"n": 1})
        data.add({"n": 2})
        data.delete(1)
        assert data.add({"n": 3}) == 1       # the deleted record's place is taken
        c.delete_reuse = False
        assert data.add({"n": 4}) == 3
        with pytest.raises(zr.Error):
            c.float_precision = -1
        assert c.float_precision == 4


def test_retry_locked_tries_again_then_gives_up():
    calls = []

    def f():
        calls.append(1)
        if len(calls) < 3:
            raise zr.LockedError("held", zr.LOCKED, "ZRLOCKD")
        return "done"
    assert zr.retry_locked(f, pause=0) == "done" and len(calls) == 3

    def never():
        raise zr.ChangedError("changed", zr.RECORD_COUNT_CHANGED, "ZRADD")
    with pytest.raises(zr.ChangedError):
        zr.retry_locked(never, attempts=2, pause=0)

    def other():
        calls.append(1)
        raise zr.Error("other", -1, "ZRADD")
    calls.clear()
    with pytest.raises(zr.Error):
        zr.retry_locked(other, pause=0)
    assert len(calls) == 1


def test_help_teaches():
    assert "multi_user" in zr.Client.__doc__
    assert "find" in zr.Index.__doc__
    assert "field table" in zr.Client.create.__doc__
