"""Converts a whole tree of WAV files or containers.

    python -m zolu.batch c SRC_DIR DST_DIR      # every .wav under SRC_DIR -> .zol
    python -m zolu.batch e SRC_DIR DST_DIR      # every .zol under SRC_DIR -> .wav

DST_DIR mirrors SRC_DIR's folders, so that a/song.wav and b/song.wav become
a/song.zol and b/song.zol and never meet. A file whose destination exists and is
at least as new as it is skipped: every output is written under a hidden
temporary name and renamed only when complete, and takes its source's
modification time, so a file under its final name is always whole and a source
changed since gets converted again. A file that fails is listed at the end and
the run goes on with the others; the exit status is 1 when any failed.

The files run in parallel on local processes (--jobs, one per processor by
default) or, given --scheduler tcp://host:8786, on the workers of a Dask
cluster. Both go through the same concurrent.futures interface and the same
function per file; on a cluster every worker must see SRC_DIR and DST_DIR
under the same paths (a shared file system) and have this package installed.
"""

from __future__ import annotations

import argparse
import concurrent.futures as cf
import contextlib
import os
import sys
from dataclasses import dataclass
from typing import Iterator, Optional, Sequence

# The suffix each command reads and the one it writes; names are matched without
# regard to case, as WAV files from other systems are often "SONG.WAV".
SUFFIXES = {"c": (".wav", ".zol"), "e": (".zol", ".wav")}


@dataclass(frozen=True)
class Job:
    """One file to convert. source and destination are absolute, as a worker of a
    cluster runs in a working directory of its own."""

    command: str
    relative: str  # the source, relative to SRC_DIR (for messages)
    source: str
    destination: str


@dataclass(frozen=True)
class Outcome:
    relative: str
    error: Optional[str] = None  # None: converted


def destination_name(command: str, relative: str) -> str:
    """The destination of `relative` (a path under SRC_DIR) under DST_DIR."""
    source_suffix, destination_suffix = SUFFIXES[command]
    assert relative.lower().endswith(source_suffix)
    return relative[: -len(source_suffix)] + destination_suffix


def find_sources(command: str, source_root: str, destination_root: str) -> Iterator[str]:
    """The files under source_root the command converts, relative to it and sorted,
    leaving out destination_root when it lies inside source_root (a second run must
    not take the first one's outputs as sources)."""
    source_suffix = SUFFIXES[command][0]
    skip = os.path.realpath(destination_root)
    for folder, subfolders, files in os.walk(source_root):
        subfolders[:] = sorted(
            d for d in subfolders if os.path.realpath(os.path.join(folder, d)) != skip
        )
        for name in sorted(files):
            if name.lower().endswith(source_suffix) and not name.startswith("."):
                yield os.path.relpath(os.path.join(folder, name), source_root)


def is_done(source: str, destination: str) -> bool:
    """Whether the destination exists and is at least as new as its source."""
    try:
        return os.stat(destination).st_mtime_ns >= os.stat(source).st_mtime_ns
    except FileNotFoundError:
        return False


def plan(command: str, source_root: str, destination_root: str) -> tuple[list[Job], int, list[Outcome]]:
    """The jobs still to run, the number of files already done, and the sources that
    cannot be converted because another source of the same folder has the same
    destination (song.wav and song.WAV)."""
    jobs: list[Job] = []
    done = 0
    clashes: list[Outcome] = []
    claimed: dict[str, str] = {}
    for relative in find_sources(command, source_root, destination_root):
        target = destination_name(command, relative)
        key = os.path.normcase(target).lower()
        if key in claimed:
            clashes.append(Outcome(relative, f"its destination {target} is also that of {claimed[key]}"))
            continue
        claimed[key] = relative
        source = os.path.join(source_root, relative)
        destination = os.path.join(destination_root, target)
        if is_done(source, destination):
            done += 1
        else:
            jobs.append(Job(command, relative, source, destination))
    return jobs, done, clashes


def convert(job: Job) -> Outcome:
    """Converts one file. Runs on a worker (a local process or a Dask worker), so it
    takes and returns only plain values, and reports a bad file rather than raise.
    zolu.compress and zolu.expand write under a temporary name, rename when complete
    and give the output its source's time, which is what is_done relies on."""
    import zolu  # imported where the work runs, on a worker of a cluster too

    try:
        os.makedirs(os.path.dirname(job.destination) or ".", exist_ok=True)
        if job.command == "c":
            zolu.compress(job.source, job.destination)
        else:
            zolu.expand(job.source, job.destination)
        return Outcome(job.relative)
    except (zolu.Error, OSError, ValueError) as error:
        return Outcome(job.relative, str(error))


@contextlib.contextmanager
def open_executor(scheduler: Optional[str], jobs: Optional[int]) -> Iterator[cf.Executor]:
    """A concurrent.futures executor: the workers of the Dask scheduler at
    `scheduler`, or `jobs` local processes."""
    if scheduler is None:
        with cf.ProcessPoolExecutor(max_workers=jobs) as executor:
            yield executor
        return
    from distributed import Client

    with Client(scheduler) as client:
        # Not pure: a file converted again (its source changed) must run again.
        with client.get_executor(pure=False) as executor:
            yield executor


class Progress:
    """Progress on standard error: one line per finished file."""

    def __init__(self, total: int, stream=sys.stderr):
        self.total = total
        self.finished = 0
        self.stream = stream

    def report(self, outcome: Outcome) -> None:
        self.finished += 1
        status = "ok" if outcome.error is None else "FAILED"
        width = len(str(self.total))
        print(f"[{self.finished:{width}}/{self.total}] {status} {outcome.relative}", file=self.stream, flush=True)


def run(
    command: str,
    source_root: str,
    destination_root: str,
    *,
    scheduler: Optional[str] = None,
    jobs: Optional[int] = None,
    stream=sys.stderr,
) -> list[Outcome]:
    """Converts the tree and returns the failures, after listing them on `stream`."""
    if not os.path.isdir(source_root):
        raise NotADirectoryError(f"{source_root} is not a directory")
    todo, done, failures = plan(command, os.path.abspath(source_root), os.path.abspath(destination_root))
    progress = Progress(len(todo), stream)
    converted = 0
    if todo:
        with open_executor(scheduler, jobs) as executor:
            futures = {executor.submit(convert, job): job for job in todo}
            for future in cf.as_completed(futures):
                try:
                    outcome = future.result()
                except Exception as error:  # a worker that died, a lost connection
                    outcome = Outcome(futures[future].relative, f"{type(error).__name__}: {error}")
                progress.report(outcome)
                if outcome.error is None:
                    converted += 1
                else:
                    failures.append(outcome)
    print(f"{converted} converted, {done} already done, {len(failures)} failed", file=stream)
    for failure in sorted(failures, key=lambda f: f.relative):
        print(f"failed: {failure.relative}: {failure.error}", file=stream)
    return failures


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m zolu.batch", description="Compress (c) or expand (e) every file of a tree."
    )
    parser.add_argument("command", choices=sorted(SUFFIXES), help="c: .wav to .zol; e: .zol to .wav")
    parser.add_argument("source", help="the folder to read")
    parser.add_argument("destination", help="the folder to write, mirroring the source's folders")
    parser.add_argument("--jobs", "-j", type=int, default=None, help="local processes (default: one per processor)")
    parser.add_argument("--scheduler", default=None, help="a Dask scheduler's address, e.g. tcp://host:8786")
    args = parser.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        parser.error("--jobs must be at least 1")
    try:
        failures = run(args.command, args.source, args.destination, scheduler=args.scheduler, jobs=args.jobs)
    except OSError as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
