"""pip installs the package from the source tree into a fresh virtual environment,
offline, and the installed module works from anywhere."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("ZOLU_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def test_pip_install_into_a_virtual_environment(tmp_path):
    python = os.environ.get("ZOLU_PYTHON", sys.executable)
    # A copy of the sources, so that the build leaves nothing in the working tree.
    tree = tmp_path / "tree"
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns(".git", "build*", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([python, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    pip = subprocess.run(
        [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--disable-pip-version-check", str(tree / "python")],
        capture_output=True, text=True, timeout=840,
    )
    assert pip.returncode == 0, pip.stdout[-4000:] + pip.stderr[-4000:]

    work = tmp_path / "work"
    work.mkdir()
    check = (
        "import zolu, numpy, wave, sys\n"
        "with wave.open('t.wav', 'wb') as w:\n"
        "    w.setnchannels(2); w.setsampwidth(2); w.setframerate(8000)\n"
        "    w.writeframes(numpy.arange(-4000, 4000, dtype='<i2').tobytes())\n"
        "zolu.compress('t.wav', 't.zol')\n"
        "samples, rate = zolu.read('t.zol')\n"
        "assert rate == 8000 and samples.shape == (4000, 2), (rate, samples.shape)\n"
        "assert (samples.ravel() == numpy.arange(-4000, 4000)).all()\n"
        "print(zolu.__file__)\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    result = subprocess.run(
        [str(venv / "bin" / "python"), "-c", check], cwd=work, env=env, capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().startswith(str(venv))
