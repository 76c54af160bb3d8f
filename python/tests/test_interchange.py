"""dBase III files and pandas."""
import pytest

import zr

from conftest import in_ci


def test_dbase_export_and_import(people, client, tmp_path):
    data, idx = people
    data.delete(3)
    dbf = str(tmp_path / "people.dbf")
    assert data.export_dbase(dbf) == 0
    back = client.import_dbase(str(tmp_path / "back.dat"), dbf)
    # The live records, each the dBase record's text, without a field table.
    assert back.fields == []
    rows = [r.data for r in back]
    assert len(rows) == 4
    assert b"Hopper" in rows[0] and b"1906" in rows[0]
    with pytest.raises(zr.Error) as e:
        data.export_dbase(dbf)
    assert e.value.call == "ZREXPDB3"


def test_purge_removes_the_deleted_records(people):
    data, idx = people
    data.delete(2)
    data.delete(4)
    assert data.purge() == 2
    assert [r.id for r in data] == [10, 30, 50]
    assert [r.id for r in idx[1]] == [10, 30, 50]
    assert data.purge() == 0


try:
    import pandas as pd
except ImportError:  # the module works without pandas; CI has it
    pd = None


@pytest.fixture(autouse=False)
def pandas_needed():
    if pd is None:
        if in_ci():
            pytest.fail("pandas is not installed (Debian: python3-pandas), and CI needs the test")
        pytest.skip("pandas is not installed (Debian: python3-pandas)")


def test_the_module_does_not_need_pandas():
    import subprocess
    import sys
    code = "import sys, zr; assert 'pandas' not in sys.modules; print('ok')"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ok"


def test_pandas_round_trip(tmp_path, client, pandas_needed):
    df = pd.DataFrame({
        "id": pd.Series([1, 2, 3], dtype="int32"),
        "small": pd.Series([-1, 0, 7], dtype="int16"),
        "count": pd.Series([4_000_000_000, 0, 1], dtype="uint32"),
        "name": ["Ada", "Grace", "Gödel"],
        "x": [1.5, -2.25, 1e100],
        "y": pd.Series([0.5, 1.0, 2.0], dtype="float32"),
    })
    data = zr.from_pandas(df, str(tmp_path / "df.dat"), client)
    assert [f[:2] for f in data.fields] == [("id", "l"), ("small", "i"), ("count", "L"), ("name", "s"),
                                           ("x", "d"), ("y", "f")]
    assert dict((f[0], f[2]) for f in data.fields)["name"] == len("Gödel".encode())
    back = data.to_pandas()
    assert list(back.index) == [1, 2, 3]
    pd.testing.assert_frame_equal(back.reset_index(drop=True), df)
    data.delete(2)
    assert list(data.to_pandas()["name"]) == ["Ada", "Gödel"]
    assert list(data.to_pandas(deleted=True)["deleted"]) == [False, True, False]


def test_from_pandas_refuses_what_has_no_field_type(tmp_path, client, pandas_needed):
    df = pd.DataFrame({"big": pd.Series([2**40], dtype="int64")})
    with pytest.raises(ValueError, match="beyond 32 bits"):
        zr.from_pandas(df, str(tmp_path / "big.dat"), client)
