"""python -m zolu.batch over small trees: locally and on a Dask cluster."""

import io
import os
import subprocess
import sys
import threading

import pytest

import zolu
from zolu import batch


@pytest.fixture
def tree(make_wav, tmp_path):
    """A source tree: equal names in different folders, a nested folder, a file that
    is not a WAV, and a file of another kind that the converter leaves alone."""
    source = tmp_path / "source"
    make_wav("source/a/take.wav", "--frames", "3000", "--seed", "1")
    make_wav("source/b/take.wav", "--frames", "3000", "--seed", "2")
    make_wav("source/b/deep/er/Loud.WAV", "--channels", "1", "--bits", "8", "--frames", "2000")
    make_wav("source/top.wav", "--frames", "100")
    (source / "b" / "broken.wav").write_bytes(b"RIFF\x10\x00\x00\x00WAVEfmt ")
    (source / "a" / "notes.txt").write_text("not audio")
    return source


GOOD = ["a/take.wav", "b/take.wav", "b/deep/er/Loud.WAV", "top.wav"]


def run_batch(*arguments, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "zolu.batch", *map(str, arguments)],
        capture_output=True, text=True, timeout=120, cwd=cwd,
    )


def contents(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def test_tree_round_trip_with_a_broken_file(tree, tmp_path, command_container):
    containers = tmp_path / "containers"
    result = run_batch("c", "source", "containers", "--jobs", "2", cwd=tmp_path)
    assert result.returncode == 1
    assert "failed: b/broken.wav: " in result.stderr
    assert "4 converted, 0 already done, 1 failed" in result.stderr
    assert "[5/5]" in result.stderr
    made = contents(containers)
    assert sorted(made) == sorted(name[:-4] + ".zol" for name in GOOD)
    for name in GOOD:
        assert made[name[:-4] + ".zol"] == command_container(tree / name), name
    assert made["a/take.zol"] != made["b/take.zol"]

    wavs = tmp_path / "wavs"
    result = run_batch("e", containers, wavs)
    assert result.returncode == 0, result.stderr
    assert contents(wavs) == {name[:-4] + ".wav": (tree / name).read_bytes() for name in GOOD}


def test_done_files_are_skipped_and_changed_ones_redone(tree, tmp_path):
    containers = tmp_path / "containers"
    run_batch("c", tree, containers)
    first = {p: os.stat(p).st_mtime_ns for p in containers.rglob("*.zol")}
    # A temporary file of an interrupted run is not a finished container.
    (containers / "b" / ".take.zol.0123abcd.part").write_bytes(b"partial")
    os.remove(containers / "b" / "take.zol")
    os.utime(tree / "top.wav", ns=(2 * 10**18, 2 * 10**18))

    result = run_batch("c", tree, containers)
    assert result.returncode == 1
    assert "2 converted, 2 already done, 1 failed" in result.stderr
    assert os.stat(containers / "a" / "take.zol").st_mtime_ns == first[containers / "a" / "take.zol"]
    assert os.stat(containers / "top.zol").st_mtime_ns == 2 * 10**18


def test_a_destination_inside_the_source_and_clashing_names(make_wav, tmp_path):
    source = tmp_path / "music"
    make_wav("music/song.wav", "--frames", "100")
    make_wav("music/song.WAV", "--frames", "200")
    out = io.StringIO()
    failures = batch.run("c", str(source), str(source / "zol"), jobs=1, stream=out)
    assert [f.relative for f in failures] == ["song.wav"]
    assert "also that of song.WAV" in failures[0].error
    assert sorted(os.listdir(source / "zol")) == ["song.zol"]
    # The containers made inside the source are not taken as sources the next time.
    assert batch.run("e", str(source), str(source / "zol"), jobs=1, stream=out) == []
    assert "0 converted, 0 already done, 0 failed" in out.getvalue()


def test_usage_errors():
    assert run_batch("x", "a", "b").returncode == 2
    result = run_batch("c", "/nonexistent/folder", "/tmp/unused")
    assert result.returncode == 2
    assert "not a directory" in result.stderr


def test_dask_cluster_with_two_workers(tree, tmp_path, command_container):
    distributed = pytest.importorskip("distributed")
    containers = tmp_path / "containers"
    out = io.StringIO()
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=40
    ) as cluster:
        finished = {}
        # A cluster that does not answer must fail the test, not hang it.
        runner = threading.Thread(
            target=lambda: finished.setdefault(
                "failures", batch.run("c", str(tree), str(containers), scheduler=cluster.scheduler_address, stream=out)
            ),
            daemon=True,
        )
        runner.start()
        runner.join(timeout=120)
        assert "failures" in finished, "the cluster's run did not finish"
        workers = cluster.scheduler_info["workers"]
        assert len(workers) == 2
    assert [f.relative for f in finished["failures"]] == ["b/broken.wav"]
    for name in GOOD:
        assert (containers / (name[:-4] + ".zol")).read_bytes() == command_container(tree / name)
