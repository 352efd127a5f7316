#!/usr/bin/env bash
# test.sh - builds zolu and runs its tests in four builds: every test in a Release
# build in build/ and in a build with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize/; then the tests of the layers that start threads (audio: the planning
# pool; driver: the container check, and the fuzz replays that run it) in a
# ThreadSanitizer build in build-tsan/; then the tests of the codec's layers in a
# portable build in build-portable/ (no processor-specific clones, no assembly); then
# clang-tidy over the sources (tools/tidy.sh, ZOLU_TIDY=0 skips it) and a short run of
# the fuzz targets (tools/fuzz.sh, clang, in build-fuzz/).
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

# configure DIR CMAKE_OPTIONS...: the tests are asked for explicitly, as a directory
# configured before (by hand, or with other options) may have left them out.
configure() {
    local dir=$1
    shift
    cmake -S "$REPO" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${EXTRA[@]}" -DZOLU_TESTS=ON "$@"
}

# run_tests DIR CTEST_OPTIONS...: fails when ctest found or ran no test, so that a build
# whose tests went missing cannot pass.
run_tests() {
    local dir=$1 out status=0 ran
    shift
    out=$(mktemp)
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --no-tests=error "$@" | tee "$out" || status=$?
    # "100% tests passed, 0 tests failed out of 339": its last word is the count run.
    ran=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$out" | tail -n1)
    rm -f "$out"
    if [ "${ran:-0}" -eq 0 ]; then
        echo "error: ctest ran no test in $dir" >&2
        exit 1
    fi
    if [ "$status" -ne 0 ]; then
        echo "error: tests failed in $dir" >&2
        exit 1
    fi
}

configure "$REPO/build"
cmake --build "$REPO/build" -j "$JOBS"
run_tests "$REPO/build"

configure "$REPO/build-sanitize" -DZOLU_SANITIZE=ON
cmake --build "$REPO/build-sanitize" -j "$JOBS"
run_tests "$REPO/build-sanitize"

# The other layers start no thread: building and running their tests under the race
# checker would only cost time. A race report makes the process exit with 66, the zolu
# processes the driver's tests start included, which fails the test. The library's tests
# run objects on several threads at once.
configure "$REPO/build-tsan" -DZOLU_SANITIZE=OFF -DZOLU_TSAN=ON
cmake --build "$REPO/build-tsan" -j "$JOBS" --target zolu wavgen audio_tests driver_tests lib_tests fuzz_replay
run_tests "$REPO/build-tsan" -L '^(audio|driver|lib)$'
# The portable build (no processor-specific clones, no assembly) must write and read
# the same containers as the fast one: the conformance and real-audio sets and every
# test of the codec's layers.
configure "$REPO/build-portable" -DZOLU_PORTABLE=ON -DZOLU_PYTHON=OFF
cmake --build "$REPO/build-portable" -j "$JOBS" --target zolu wavgen coding_tests audio_tests driver_tests \
    fuzz_replay
run_tests "$REPO/build-portable" -L '^(coding|audio|driver)$'
echo "all tests passed in the four builds"

# The checks of .clang-tidy over every source file (ZOLU_TIDY=0 leaves them out).
if [ "${ZOLU_TIDY:-1}" != 0 ]; then
    bash "$HERE/tidy.sh"
fi

fuzz_seconds=${ZOLU_FUZZ_SECONDS:-75}
if [ "$fuzz_seconds" -gt 0 ]; then
    FUZZ_BUILD=${FUZZ_BUILD:-$REPO/build-fuzz} bash "$HERE/fuzz.sh" "$fuzz_seconds"
    echo "no fuzz target broke in $fuzz_seconds s each"
fi
