#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the three libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for SECONDS (default 600) on FUZZ_JOBS
# processes (default: one per processor, at most 8).
#   fuzz_expand    arbitrary bytes as a container
#   fuzz_compress  arbitrary bytes as a WAV file, compressed and expanded back
#   fuzz_reader    arbitrary bytes as a container, through the library's reader, which
#                  must agree with the library's whole-stream expansion
# Inputs found go to $FUZZ_BUILD/fuzz-corpus (kept between runs); a crash, a hang, a
# leak or a sanitizer report leaves its input in $FUZZ_BUILD/artifacts and makes the
# script fail. Copy such an input into tests/fuzz/regression/<target>/ once it is
# fixed: the replay test (CTest fuzz_replay) keeps it fixed. To fold the inputs found
# into the committed seeds of target T, copy tests/fuzz/corpus/T to a new directory NEW,
#   build-fuzz/tests/fuzz/fuzz_T -merge=1 -use_counters=0 -max_len=4096 NEW build-fuzz/fuzz-corpus/T
# and put NEW in its place: it keeps the seeds and adds the inputs that reach code they
# do not (merged on hit counts too, the seeds would be several times as large).
set -euo pipefail
secs=${1:-600}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_jobs=${FUZZ_JOBS:-$(( jobs < 8 ? jobs : 8 ))}

# cmake and GoogleTest (the fuzz build configures the whole project), then clang.
bash "$root/tools/setup.sh"
if ! command -v clang++ >/dev/null || [ ! -d /usr/lib/llvm-14/lib/clang ] ||
   ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOLU_SANITIZE=ON -DZOLU_FUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_expand fuzz_compress fuzz_reader >/dev/null

mkdir -p "$build/artifacts"
for target in expand compress reader; do
    # Inputs of an earlier run are in the regression directory once they are fixed.
    rm -f "$build/artifacts/$target-"*
    work="$build/fuzz-corpus/$target"
    mkdir -p "$work"
    # libFuzzer stops at a corpus directory that does not exist; git keeps no empty ones.
    dirs=("$work")
    # The reader reads containers: the expansion's seeds are its own.
    seeds=$target
    [ "$target" = reader ] && seeds=expand
    for d in "$root/tests/fuzz/corpus/$seeds" "$root/tests/fuzz/regression/$seeds"; do
        if [ -d "$d" ]; then dirs+=("$d"); fi
    done
    echo "fuzz_$target: $secs s"
    # -timeout only catches hangs: one input takes milliseconds. Leaks are reported.
    # Inputs of a few kilobytes reach every part of both formats (a block is 256 samples
    # at the least, a checkpoint of the compression's check 512) and keep a run short;
    # the dictionary holds the words and numbers the walk and the header checks compare
    # with.
    log="$build/fuzz-$target.log"
    "$build/tests/fuzz/fuzz_$target" -fork="$fuzz_jobs" -max_total_time="$secs" \
        -max_len=4096 -dict="$root/tests/fuzz/zolu.dict" -timeout=20 -rss_limit_mb=2048 \
        -detect_leaks=1 -artifact_prefix="$build/artifacts/$target-" "${dirs[@]}" >"$log" 2>&1 || true
    # The last progress line counts the executions of all processes; its exec/s is the
    # last job's, one process, so the rate of the whole run is worked out here.
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
    echo "$last"
    if [[ $last =~ ^#([0-9]+):.*\ time:\ ([0-9]+)s ]] && [ "${BASH_REMATCH[2]}" -gt 0 ]; then
        echo "fuzz_$target: ${BASH_REMATCH[1]} executions, $(( BASH_REMATCH[1] / BASH_REMATCH[2] ))/s"
    fi
    grep -E '^(==[0-9]+==|SUMMARY|fuzz:|artifact|Test unit written|INFO: exiting)' "$log" || true
    if ls "$build/artifacts/$target-"* >/dev/null 2>&1; then
        echo "fuzz_$target found inputs that break it: $build/artifacts/" >&2
        exit 1
    fi
done
