import os

import pytest

import zr


@pytest.fixture
def client():
    with zr.Client() as c:
        yield c


PEOPLE = [("id", "L"), ("name", "s", 20), ("born", "i")]


@pytest.fixture
def people(client, tmp_path):
    """A data file of people and an index file over it: by name and born, and by id."""
    data = client.create(str(tmp_path / "people.dat"), fields=PEOPLE)
    idx = data.create_index(str(tmp_path / "people.idx"), keys=[["name", "born"], ["id"]])
    for i, (name, born) in enumerate([("Hopper", 1906), ("Knuth", 1938), ("Lovelace", 1815),
                                      ("Knuth", 1900), ("Turing", 1912)], start=1):
        data.add({"id": 10 * i, "name": name, "born": born})
    yield data, idx
    data.close()


def in_ci():
    return os.environ.get("CI") == "true"
