"""The Python example of the README's "Library" section runs as written."""

import os
import re
import subprocess
import sys
from pathlib import Path


def python_example() -> str:
    readme = (Path(os.environ["ZOLU_SOURCE_DIR"]) / "README.md").read_text()
    section = readme.split("\n## Library", 1)[1].split("\n### Python", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_readme_python_example(make_wav, tmp_path):
    example = python_example()
    assert len(example.strip().splitlines()) <= 6
    make_wav("song.wav", "--frames", "22050")
    result = subprocess.run(
        [sys.executable, "-c", example], cwd=tmp_path, capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "song.zol").exists()
    assert (tmp_path / "again.wav").read_bytes() == (tmp_path / "song.wav").read_bytes()
    assert result.stdout.strip() == "(22050, 2) 44100"
