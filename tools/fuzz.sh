#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the two libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for SECONDS (default 600).
#   fuzz_expand    arbitrary bytes as a container
#   fuzz_compress  arbitrary bytes as a WAV file, compressed and expanded back
# Inputs found go to $FUZZ_BUILD/fuzz-corpus; a crash leaves its input in
# $FUZZ_BUILD/artifacts. Copy such an input into tests/fuzz/regression/<target>/ once it
# is fixed: the replay test keeps it fixed.
set -euo pipefail
secs=${1:-600}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}

if ! command -v clang++ >/dev/null || [ ! -d /usr/lib/llvm-14/lib/clang ] ||
   ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOLU_SANITIZE=ON -DZOLU_FUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_expand fuzz_compress >/dev/null

mkdir -p "$build/artifacts"
for target in expand compress; do
    work="$build/fuzz-corpus/$target"
    mkdir -p "$work"
    echo "fuzz_$target: $secs s"
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$secs" -max_len=65536 -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        "$work" "$root/tests/fuzz/corpus/$target" "$root/tests/fuzz/regression/$target" \
        2>&1 | grep -E '^(stat::|#[0-9]+ *DONE|==[0-9]+==|SUMMARY|fuzz:|artifact)' || true
    if ls "$build/artifacts/$target-"* >/dev/null 2>&1; then
        echo "fuzz_$target found inputs that break it: $build/artifacts/" >&2
        exit 1
    fi
done
