#!/usr/bin/env bash
# test.sh - builds zolu and runs every test, twice: a Release build in build/ and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
#
# Extra CMake options come from ZOLU_CMAKE_ARGS (CI passes -DZOLU_WERROR=ON).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
read -r -a EXTRA <<< "${ZOLU_CMAKE_ARGS:-}"

bash "$HERE/setup.sh"

build_and_test() {
    local dir=$1
    shift
    cmake -S "$REPO" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${EXTRA[@]}" "$@"
    cmake --build "$dir" -j "$JOBS"
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS"
}

build_and_test "$REPO/build"
build_and_test "$REPO/build-sanitize" -DZOLU_SANITIZE=ON
echo "all tests passed in both builds"
