"""zolu: lossless compression of PCM WAV files, from Python.

    import zolu
    zolu.compress("song.wav", "song.zol")        # the container `zolu c` writes
    zolu.expand("song.zol", "again.wav")         # the WAV again, byte for byte
    samples, rate = zolu.read("song.zol")        # numpy array (frames, channels)
    print(zolu.info("song.zol").channels)

A failure of the library raises zolu.Error (a RuntimeError) with the library's
message and its status code as `status`; a file that cannot be opened raises
OSError. The coding runs with the interpreter's lock released, so threads can
code several files at once.
"""

from __future__ import annotations

import os
import secrets
from dataclasses import dataclass
from typing import Union

from . import _zolu

Error = _zolu.Error
__version__ = _zolu.version()
__all__ = ["Error", "Info", "compress", "compress_bytes", "expand", "expand_bytes", "info", "read"]

Path = Union[str, "os.PathLike[str]"]
Buffer = Union[bytes, bytearray, memoryview]


@dataclass(frozen=True)
class Info:
    """The format of a container, read from its header without decoding."""

    channels: int  # 1 or 2
    sample_rate: int  # samples per second of each channel
    bits_per_sample: int  # as the WAV says; 8-bit data is coded as bytes, all else as 16-bit words
    samples: int  # coded samples over all channels
    data_size: int  # the size field of the WAV's data chunk
    tail_size: int  # WAV bytes after the last coded sample
    header: bytes  # the WAV bytes before the first sample

    @property
    def frames(self) -> int:
        """Complete frames (one sample of every channel). 24- and 32-bit samples are
        coded as the 16-bit words of their bytes, which `samples` counts."""
        if self.bits_per_sample in (24, 32):
            return self.samples * 2 // (self.bits_per_sample // 8 * self.channels)
        return self.samples // self.channels

    @property
    def duration(self) -> float:
        """Seconds of sound."""
        return self.frames / self.sample_rate if self.sample_rate else 0.0


def info(path: Path) -> Info:
    """The format of the container `path`."""
    return Info(**_zolu.info(os.fspath(path)))


def read(path: Path):
    """The samples of the container `path` and their rate, as soundfile.read gives a
    WAV's: (array of shape (frames, channels), sample_rate). The array is int8 for
    8-bit data (the WAV byte less 128), int16 for 16-bit data and int32 for 24- and
    32-bit data (each sample's own value: soundfile's int32 of 24-bit data is it
    times 256). The whole container is
    decoded, so a damaged one raises Error."""
    samples, fields = _zolu.read(os.fspath(path))
    return samples, fields["sample_rate"]


def compress(source: Path, destination: Path, *, check: bool = True, threads: int = 1,
             effort: int = 0) -> None:
    """Compresses the WAV file `source` into the container `destination`, as `zolu c`
    does: with check (the default) the container is expanded as it is written and
    compared with the source. `threads` is how many threads the compression may use
    in all; the container is the same whatever the number. `effort` is ZOLU_EFFORT's:
    0 writes the containers of every earlier release, 1 and 2 smaller ones (slower)."""
    _write_as(destination, source, lambda temporary: _zolu.compress_file(
        os.fspath(source), temporary, check=check, threads=threads, effort=effort))


def expand(source: Path, destination: Path) -> None:
    """Expands the container `source` into the WAV file `destination`."""
    _write_as(destination, source, lambda temporary: _zolu.expand_file(os.fspath(source), temporary))


def compress_bytes(wav: Buffer, *, check: bool = True, threads: int = 1, effort: int = 0) -> bytes:
    """The container of the WAV file whose bytes are `wav`."""
    return _zolu.compress_bytes(wav, check=check, threads=threads, effort=effort)


def expand_bytes(container: Buffer) -> bytes:
    """The WAV file whose container's bytes are `container`."""
    return _zolu.expand_bytes(container)


def _write_as(destination: Path, source: Path, write) -> None:
    """Runs write(temporary) on a new hidden file beside `destination` and renames it
    to `destination` once complete, with the modification time of `source` (as the
    command does), so that a file under that name is never half-written; a failure
    removes the temporary file and leaves any older destination as it was."""
    destination = os.fspath(destination)
    if os.path.exists(destination) and os.path.samefile(source, destination):
        raise ValueError(f"{destination} is the source itself")
    folder, name = os.path.split(destination)
    while True:
        temporary = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.part")
        try:
            # The mode a new file normally gets, which the renamed file keeps.
            os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            break
        except FileExistsError:
            continue
    try:
        write(temporary)
        source_time = os.stat(source).st_mtime_ns
        os.utime(temporary, ns=(source_time, source_time))
        os.replace(temporary, destination)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise
