#!/usr/bin/env bash
# test.sh - builds zolu and runs every test, twice: a Release build in build/ and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/; then
# a short run of both fuzz targets (tools/fuzz.sh, clang, in build-fuzz/).
#
# Extra CMake options come from ZOLU_CMAKE_ARGS (CI passes -DZOLU_WERROR=ON).
# ZOLU_FUZZ_SECONDS sets the fuzzing time per target (default 75; 0 skips it); for a
# longer search run tools/fuzz.sh on its own.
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

fuzz_seconds=${ZOLU_FUZZ_SECONDS:-75}
if [ "$fuzz_seconds" -gt 0 ]; then
    FUZZ_BUILD=${FUZZ_BUILD:-$REPO/build-fuzz} bash "$HERE/fuzz.sh" "$fuzz_seconds"
    echo "no fuzz target broke in $fuzz_seconds s each"
fi
