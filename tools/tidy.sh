#!/usr/bin/env bash
# tidy.sh - runs clang-tidy with the checks of .clang-tidy over every .cpp file the build
# compiles (the layers, the programs, the tests, the fuzz targets and the benchmarks),
# and fails when it finds anything.
#
#   tools/tidy.sh [FILE...]     only these .cpp files
#
# The compile commands come from a clang configuration in build-tidy/ (TIDY_BUILD), as
# clang-tidy parses as clang does and knows none of GCC's own options; nothing is built.
# Each finding is printed once, headers included, with a count per file and per check
# after them; clang-tidy's whole output, with the code around each finding, is kept in
# $TIDY_BUILD/tidy/. TIDY_JOBS processes run at once (default: one per processor, at
# most 8).
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
BUILD=${TIDY_BUILD:-$REPO/build-tidy}
cores=$(nproc 2>/dev/null || echo 2)
JOBS=${TIDY_JOBS:-$((cores < 8 ? cores : 8))}

# cmake and GoogleTest, then clang and clang-tidy.
bash "$HERE/setup.sh"
need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
command -v clang-tidy >/dev/null 2>&1 || need+=(clang-tidy)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "installing: ${need[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake -S "$REPO" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZOLU_TESTS=ON -DZOLU_BENCH=ON -DZOLU_FUZZ=ON >/dev/null

if [ $# -gt 0 ]; then
    files=()
    for f in "$@"; do files+=("$(realpath "$f")"); done
else
    mapfile -t files < <(sed -n 's/^ *"file": "\(.*\.cpp\)",\{0,1\}$/\1/p' "$BUILD/compile_commands.json" | sort -u)
fi
[ ${#files[@]} -gt 0 ] || { echo "error: no .cpp file to check" >&2; exit 1; }

logs=$BUILD/tidy
rm -rf "$logs"
mkdir -p "$logs"
echo "clang-tidy: ${#files[@]} files, $JOBS at a time"
# One log per file, so that the processes' outputs do not interleave.
printf '%s\n' "${files[@]}" | xargs -P "$JOBS" -I{} sh -c \
    'clang-tidy -p "$1" --quiet "$2" >"$3/$(echo "$2" | tr / _).log" 2>&1 || true' \
    _ "$BUILD" {} "$logs"

# A header's finding comes once from every file that includes it.
findings=$(cat "$logs"/*.log | grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' | sed "s|^$REPO/||" | sort -u || true)
if [ -z "$findings" ]; then
    echo "clang-tidy: no findings"
    exit 0
fi
printf '%s\n' "$findings"
echo
echo "findings per file:"
printf '%s\n' "$findings" | cut -d: -f1 | sort | uniq -c | sort -rn
echo
echo "findings per check:"
printf '%s\n' "$findings" | sed -n 's/.*\[\([^]]*\)\]$/\1/p' | sort | uniq -c | sort -rn
echo
echo "clang-tidy: $(printf '%s\n' "$findings" | wc -l) findings (full output in $logs/)" >&2
exit 1
