#!/usr/bin/env bash
# setup.sh - installs what building zolu needs on Debian, only what is missing:
# cmake, g++, GoogleTest and Google Benchmark, and for the Python module and its tests
# the system interpreter's headers, pybind11, numpy, soundfile, Dask, pytest and what
# an offline `pip install` into a virtual environment uses. Safe to run again.
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
for package in python3-dev pybind11-dev python3-pybind11 python3-numpy python3-soundfile \
    python3-dask python3-distributed python3-pytest python3-venv python3-pip \
    python3-setuptools python3-wheel; do
    dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || need+=("$package")
done

if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "installing: ${need[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi
