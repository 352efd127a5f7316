"""Builds the _zolu extension with the repository's CMake build (the same one that
builds the zolu program and the library) and puts it into the package."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

REPOSITORY = Path(__file__).resolve().parent.parent


class CMakeExtension(Extension):
    def __init__(self, name: str):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 4))
        subprocess.run(
            [
                "cmake", "-S", str(REPOSITORY), "-B", str(build),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DZOLU_TESTS=OFF",
                "-DZOLU_PYTHON=ON",
                f"-DPython3_EXECUTABLE={sys.executable}",
            ],
            check=True,
        )
        subprocess.run(["cmake", "--build", str(build), "--target", "_zolu", "-j", jobs], check=True)
        built = build / "python" / "package" / "zolu" / Path(self.get_ext_filename(ext.name)).name
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[CMakeExtension("zolu._zolu")], cmdclass={"build_ext": CMakeBuild})
