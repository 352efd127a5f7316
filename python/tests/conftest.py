"""Fixtures of the zolu module's tests: WAV files made by the repository's wavgen,
and the zolu program whose bytes the module must match. ctest passes both
(ZOLU_WAVGEN, ZOLU_BINARY) with the module on PYTHONPATH."""

import os
import subprocess
from pathlib import Path

import pytest


def _tool(variable: str) -> str:
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.fail(f"{variable} must name the built program (ctest sets it)")
    return path


@pytest.fixture(scope="session")
def wavgen() -> str:
    return _tool("ZOLU_WAVGEN")


@pytest.fixture(scope="session")
def zolu_binary() -> str:
    return _tool("ZOLU_BINARY")


@pytest.fixture
def make_wav(wavgen, tmp_path):
    """make_wav(name, *wavgen_options) writes tmp_path/name and returns its path."""

    def make(name: str, *options: str) -> Path:
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([wavgen, *options, str(path)], check=True, capture_output=True)
        return path

    return make


@pytest.fixture
def command_container(zolu_binary, tmp_path):
    """command_container(wav, effort) is the container `zolu c` writes for the file wav
    at ZOLU_EFFORT effort."""

    def compress(wav: Path, effort: int = 0) -> bytes:
        out = tmp_path / "command-output.zol"
        env = dict(os.environ, ZOLU_EFFORT=str(effort))
        subprocess.run([zolu_binary, "c", str(wav), str(out)], check=True, capture_output=True,
                       env=env)
        data = out.read_bytes()
        out.unlink()
        return data

    return compress
