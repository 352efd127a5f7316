"""Containers older programs wrote, and ones a transfer changed, expand with the module
as with the command: to their WAV, byte for byte, and read as today's container of that
WAV reads (unless the older walk found another data chunk in it, whose samples are then
the ones read)."""

from pathlib import Path

import numpy as np
import pytest

import zolu

LEGACY = Path(__file__).resolve().parents[2] / "tests" / "data" / "legacy"

CASES = {
    "odd-chunk-no-pad": "odd-chunk-no-pad",
    "oversize-data": "oversize-data",
    "tail-four-zeros": "tail",
    "tail-padded-128": "tail",
    "tail-no-end-word": "tail",
    "tail-end-word-not-zero": "tail",
    "tail-lost-two-bytes": "tail",
    "tail-padded-512-zeros": "tail",
    "pipe-data-size": "pipe-data-size",
    "odd-data-size": "odd-data-size",
    "chunk-id-a9nam": "chunk-id-a9nam",
    "literal-walk-by-luck": "literal-walk-by-luck",
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_older_containers_expand_and_read_as_today_s(name, tmp_path):
    container = LEGACY / f"{name}.zol"
    wav = (LEGACY / f"{CASES[name]}.wav").read_bytes()

    zolu.expand(container, tmp_path / "out.wav")
    assert (tmp_path / "out.wav").read_bytes() == wav
    assert zolu.expand_bytes(container.read_bytes()) == wav
    if name == "literal-walk-by-luck":
        samples, _ = zolu.read(container)
        assert samples.shape == (4000, 1)  # the data chunk the literal walk found
        return

    (tmp_path / "source.wav").write_bytes(wav)
    zolu.compress(tmp_path / "source.wav", tmp_path / "today.zol")
    samples, rate = zolu.read(container)
    expected, expected_rate = zolu.read(tmp_path / "today.zol")
    assert rate == expected_rate
    assert samples.dtype == expected.dtype
    np.testing.assert_array_equal(samples, expected)
    assert zolu.info(container) == zolu.info(tmp_path / "today.zol")
