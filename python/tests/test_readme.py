"""The README's Python program runs as it stands."""
import os
import pathlib
import re
import subprocess
import sys

import zr

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_program_runs(tmp_path):
    text = README.read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) == 1, "the README shows one Python program"
    out = subprocess.run([sys.executable, "-c", blocks[0]], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=str(pathlib.Path(zr.__file__).parents[1])))
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].startswith("Hopper 2 False {'id': 2, 'name': 'Hopper', 'born': 1906}")
    assert lines[1:3] == ["2 Hopper", "1 Lovelace"]
    assert lines[3] == "[1]"
    assert "ZRGETD on people.dat" in lines[4]
