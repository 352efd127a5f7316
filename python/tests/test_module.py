"""The zolu module against the zolu program and against the WAV files themselves."""

import os
import struct
import threading
import time

import numpy as np
import pytest
import soundfile

import zolu

# Status codes of the library (zolu.h) that the tests expect.
NOT_WAV = -6
DAMAGED = -11

# Formats and layouts that take different paths through the codec: byte and word
# samples, mono and stereo, chunks before and after the samples, an odd data size
# (a byte of word data left over), 24-bit data coded as words (an odd number of
# frames of stereo: a last frame split across words).
FORMATS = {
    "stereo16": ["--frames", "30000"],
    "mono16": ["--channels", "1", "--frames", "20000", "--signal", "sine"],
    "stereo8": ["--bits", "8", "--frames", "20000"],
    "mono8": ["--channels", "1", "--bits", "8", "--frames", "9999", "--signal", "noise"],
    "chunks": ["--frames", "5000", "--before", "LIST:37", "--after", "id3 :120"],
    "odd_data": ["--channels", "1", "--frames", "5001", "--odd-data"],
    "stereo24": ["--bits", "24", "--frames", "6001"],
    "mono24": ["--channels", "1", "--bits", "24", "--frames", "7000", "--signal", "noise"],
}


def data_chunk(wav: bytes) -> tuple[int, int]:
    """The offset and size of the samples of a WAV file, by walking its chunks."""
    position = 12
    while True:
        ident, size = struct.unpack_from("<4sI", wav, position)
        if ident == b"data":
            return position + 8, size
        position += 8 + size + (size & 1)


def expected_samples(wav: bytes, channels: int, bits: int) -> np.ndarray:
    """The samples the WAV holds, as the module is to give them."""
    offset, size = data_chunk(wav)
    raw = wav[offset : offset + size]
    if bits == 8:
        values = (np.frombuffer(raw, np.uint8).astype(np.int16) - 128).astype(np.int8)
    elif bits == 24:
        whole = np.frombuffer(raw[: len(raw) // 3 * 3], np.uint8).reshape(-1, 3).astype(np.int32)
        values = (whole[:, 0] | whole[:, 1] << 8 | whole[:, 2] << 16) << 8 >> 8
    else:
        values = np.frombuffer(raw[: len(raw) // 2 * 2], "<i2")
    frames = len(values) // channels
    return values[: frames * channels].reshape(frames, channels)


@pytest.fixture(params=sorted(FORMATS))
def sample(request, make_wav):
    """A WAV of each format, with its channel count and width."""
    options = FORMATS[request.param]
    channels = int(options[options.index("--channels") + 1]) if "--channels" in options else 2
    bits = int(options[options.index("--bits") + 1]) if "--bits" in options else 16
    return make_wav(f"{request.param}.wav", *options), channels, bits


def test_files_and_bytes_match_the_command(sample, command_container, tmp_path):
    wav, _, _ = sample
    expected = command_container(wav)
    container = tmp_path / "module.zol"
    zolu.compress(wav, container)
    assert container.read_bytes() == expected
    assert zolu.compress_bytes(wav.read_bytes()) == expected
    assert zolu.compress_bytes(bytearray(wav.read_bytes()), check=False, threads=3) == expected

    again = tmp_path / "again.wav"
    zolu.expand(container, again)
    assert again.read_bytes() == wav.read_bytes()
    assert zolu.expand_bytes(memoryview(expected)) == wav.read_bytes()


@pytest.mark.parametrize("effort", [1, 2])
def test_efforts_match_the_command_and_expand_exactly(effort, make_wav, command_container, tmp_path):
    wav = make_wav("in.wav", "--frames", "40000")
    expected = command_container(wav, effort)
    assert expected != command_container(wav)
    zolu.compress(wav, tmp_path / "x.zol", effort=effort)
    assert (tmp_path / "x.zol").read_bytes() == expected
    assert zolu.compress_bytes(wav.read_bytes(), effort=effort, threads=3) == expected
    assert zolu.expand_bytes(expected) == wav.read_bytes()
    with pytest.raises(zolu.Error):
        zolu.compress_bytes(wav.read_bytes(), effort=3)


def test_read_and_info_give_the_samples_and_format(sample, tmp_path):
    wav, channels, bits = sample
    original = wav.read_bytes()
    container = tmp_path / "x.zol"
    zolu.compress(wav, container)

    samples, rate = zolu.read(container)
    expected = expected_samples(original, channels, bits)
    assert rate == 44100
    assert samples.dtype == expected.dtype
    assert samples.shape == expected.shape
    np.testing.assert_array_equal(samples, expected)

    info = zolu.info(container)
    offset, size = data_chunk(original)
    assert (info.channels, info.sample_rate, info.bits_per_sample) == (channels, 44100, bits)
    assert info.data_size == size
    assert info.header == original[:offset]
    assert info.frames == samples.shape[0]
    assert len(info.header) + (info.samples if bits == 8 else 2 * info.samples) + info.tail_size == len(original)


@pytest.mark.parametrize("name,dtype,scale", [("stereo16", "int16", 1), ("mono16", "int16", 1),
                                              ("stereo24", "int32", 256), ("mono24", "int32", 256)])
def test_read_agrees_with_soundfile_on_the_expanded_wav(name, dtype, scale, make_wav, tmp_path):
    wav = make_wav("in.wav", *FORMATS[name])
    zolu.compress(wav, tmp_path / "x.zol")
    zolu.expand(tmp_path / "x.zol", tmp_path / "out.wav")
    ours, rate = zolu.read(tmp_path / "x.zol")
    theirs, their_rate = soundfile.read(tmp_path / "out.wav", dtype=dtype, always_2d=True)
    assert rate == their_rate
    assert ours.dtype == theirs.dtype
    np.testing.assert_array_equal(ours.astype(np.int64) * scale, theirs)


def test_outputs_take_the_source_time(make_wav, tmp_path):
    wav = make_wav("in.wav", "--frames", "1000")
    os.utime(wav, ns=(1_000_000_000_000_000_000, 1_234_567_890_123_456_789))
    zolu.compress(wav, tmp_path / "x.zol")
    assert os.stat(tmp_path / "x.zol").st_mtime_ns == os.stat(wav).st_mtime_ns
    zolu.expand(tmp_path / "x.zol", tmp_path / "y.wav")
    assert os.stat(tmp_path / "y.wav").st_mtime_ns == os.stat(wav).st_mtime_ns


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith("."))


def test_library_errors_raise_zolu_error_and_leave_no_file(make_wav, tmp_path):
    not_wav = tmp_path / "notes.wav"
    not_wav.write_bytes(b"these are not samples" * 10)
    with pytest.raises(zolu.Error) as raised:
        zolu.compress(not_wav, tmp_path / "notes.zol")
    assert raised.value.status == NOT_WAV
    assert isinstance(raised.value, RuntimeError)
    assert str(raised.value)
    assert not (tmp_path / "notes.zol").exists()
    with pytest.raises(zolu.Error) as raised:
        zolu.compress_bytes(b"RIFX")
    assert raised.value.status == NOT_WAV

    wav = make_wav("in.wav", "--frames", "20000")
    container = zolu.compress_bytes(wav.read_bytes())
    damaged = bytearray(container)
    damaged[len(damaged) // 2] ^= 0x40
    (tmp_path / "damaged.zol").write_bytes(damaged)
    older = tmp_path / "older.wav"
    older.write_bytes(b"older")
    with pytest.raises(zolu.Error) as raised:
        zolu.expand(tmp_path / "damaged.zol", older)
    assert raised.value.status == DAMAGED
    assert older.read_bytes() == b"older"
    with pytest.raises(zolu.Error):
        zolu.read(tmp_path / "damaged.zol")
    # Only the coded data's close tells that its last bit changed: read decodes to there.
    unclosed = bytearray(container)
    unclosed[-5] ^= 1
    (tmp_path / "unclosed.zol").write_bytes(unclosed)
    with pytest.raises(zolu.Error) as raised:
        zolu.read(tmp_path / "unclosed.zol")
    assert raised.value.status == DAMAGED
    # A cut inside the end word leaves all of the sound (test_legacy.py); one before it
    # does not.
    for cut in (3, len(container) // 3, len(container) - 5):
        with pytest.raises(zolu.Error):
            zolu.expand_bytes(container[:cut])
    assert leftovers(tmp_path) == []


def test_file_system_errors_raise_os_error(make_wav, tmp_path):
    with pytest.raises(FileNotFoundError):
        zolu.compress(tmp_path / "missing.wav", tmp_path / "x.zol")
    with pytest.raises(FileNotFoundError):
        zolu.info(tmp_path / "missing.zol")
    wav = make_wav("in.wav", "--frames", "100")
    with pytest.raises(FileNotFoundError):
        zolu.compress(wav, tmp_path / "no such folder" / "x.zol")
    with pytest.raises(ValueError):
        zolu.compress(wav, wav)
    assert leftovers(tmp_path) == []


def test_coding_releases_the_interpreter_lock(make_wav):
    wav = make_wav("long.wav", "--frames", str(44100 * 20), "--signal", "noise").read_bytes()
    ticks = 0
    during = []

    def code():
        before = ticks
        zolu.compress_bytes(wav)
        during.append(ticks - before)

    worker = threading.Thread(target=code)
    worker.start()
    while worker.is_alive():
        ticks += 1
        time.sleep(0)
    worker.join()
    # Holding the lock, the call would keep this thread from counting at all.
    assert during[0] > 100
