#!/usr/bin/env bash
# conformance.sh - every container zolu writes must be the expected one, to the bit.
#
#   tools/conformance.sh [ZOLU_BINARY]      (default: build-perf/zolu beside this script)
#
# Checks, for the small generated set and the real-audio set:
#   - `zolu c X.wav` writes exactly the expected container (small/X.zol, or the hash
#     and size listed in corpus/containers.sha256);
#   - `zolu e` expands the expected container back to X.wav, byte for byte, and
#     `zolu t` finds it whole;
#   - the container is the same whatever the thread count (ZOLU_THREADS=1, 2 and the
#     default of all cores), so the encoder's look-ahead on other cores changes nothing.
# The real-audio set is built by ../shared/corpus/make-corpus.sh when missing.
#
# Environment: CONFORMANCE_DIR (default tests/data/conformance, the repository's copy of
# ../shared/conformance), CORPUS_DIR (cache root,
# default /var/cache/zol-corpus), QUICK=1 to skip the thread-count variants.
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
ZOLU=$(realpath "${1:-$REPO/build-perf/zolu}")
CONF=${CONFORMANCE_DIR:-$REPO/tests/data/conformance}
CORPUS_ROOT=${CORPUS_DIR:-/var/cache/zol-corpus}
MAKE_CORPUS=$REPO/../shared/corpus/make-corpus.sh
QUICK=${QUICK:-0}

[ -x "$ZOLU" ] || { echo "no zolu binary at $ZOLU" >&2; exit 2; }
if [ ! -f "$CORPUS_ROOT/dev/MANIFEST.tsv" ]; then
    CORPUS_DIR=$CORPUS_ROOT bash "$MAKE_CORPUS" dev >&2
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
checked=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# compress_to WAV ZOL [THREADS]: zolu c with an optional thread count.
compress_to() {
    if [ -n "${3:-}" ]; then
        ZOLU_THREADS=$3 "$ZOLU" c "$1" "$2" >/dev/null
    else
        "$ZOLU" c "$1" "$2" >/dev/null
    fi
}

thread_variants() {
    if [ "$QUICK" = 1 ]; then echo "default"; else echo "default 1 2"; fi
}

# check_one NAME WAV EXPECTED_HASH EXPECTED_SIZE [EXPECTED_ZOL]
check_one() {
    local name=$1 wav=$2 want_hash=$3 want_size=$4 want_zol=${5:-}
    local zol="$WORK/${name//\//_}.zol" out="$WORK/${name//\//_}.out.wav" t hash size
    for t in $(thread_variants); do
        rm -f "$zol"
        if ! compress_to "$wav" "$zol" "$([ "$t" = default ] || echo "$t")"; then
            fail "$name: compression failed (threads $t)"
            continue
        fi
        hash=$(sha256sum < "$zol" | cut -d' ' -f1)
        size=$(stat -c %s "$zol")
        if [ "$hash" != "$want_hash" ] || [ "$size" != "$want_size" ]; then
            fail "$name: container differs (threads $t): $size bytes, sha256 $hash"
            if [ -n "$want_zol" ]; then cmp "$zol" "$want_zol" | head -1 || true; fi
        fi
    done
    # Expand the expected container, not ours: the decoder must read what the format says.
    local source_zol=${want_zol:-$zol}
    rm -f "$out"
    if ! "$ZOLU" e "$source_zol" "$out" >/dev/null; then
        fail "$name: expansion failed"
        return
    fi
    cmp -s "$out" "$wav" || fail "$name: expansion differs from the WAV"
    "$ZOLU" t "$source_zol" >/dev/null || fail "$name: zolu t does not find it whole"
    checked=$((checked + 1))
}

for wav in "$CONF"/small/*.wav; do
    name=$(basename "$wav" .wav)
    want="$CONF/small/$name.zol"
    check_one "small/$name" "$wav" "$(sha256sum < "$want" | cut -d' ' -f1)" \
        "$(stat -c %s "$want")" "$want"
done

while read -r hash file size; do
    name=${file%.zol}
    wav="$CORPUS_ROOT/dev/$name.wav"
    [ -f "$wav" ] || { fail "corpus/$name: $wav is missing"; continue; }
    check_one "corpus/$name" "$wav" "$hash" "$size"
done < "$CONF/corpus/containers.sha256"

echo "conformance: $checked files checked, $failures failures"
[ "$failures" = 0 ]
