#!/usr/bin/env bash
# test.sh - builds zolu and runs its tests in three builds: every test in a Release
# build in build/ and in a build with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize/; then the tests of the layers that start threads (audio: the planning
# pool; driver: the container check, and the fuzz replays that run it) in a
# ThreadSanitizer build in build-tsan/; then a short run of both fuzz targets
# (tools/fuzz.sh, clang, in build-fuzz/).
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

# The other layers start no thread: building and running their tests under the race
# checker would only cost time. A race report makes the process exit with 66, the zolu
# processes the driver's tests start included, which fails the test.
cmake -S "$REPO" -B "$REPO/build-tsan" -DCMAKE_BUILD_TYPE=Release "${EXTRA[@]}" -DZOLU_TSAN=ON
cmake --build "$REPO/build-tsan" -j "$JOBS" --target zolu wavgen audio_tests driver_tests fuzz_replay
ctest --test-dir "$REPO/build-tsan" --output-on-failure -j "$JOBS" -L '^(audio|driver)$'
echo "all tests passed in the three builds"

fuzz_seconds=${ZOLU_FUZZ_SECONDS:-75}
if [ "$fuzz_seconds" -gt 0 ]; then
    FUZZ_BUILD=${FUZZ_BUILD:-$REPO/build-fuzz} bash "$HERE/fuzz.sh" "$fuzz_seconds"
    echo "no fuzz target broke in $fuzz_seconds s each"
fi
