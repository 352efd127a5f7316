#!/usr/bin/env bash
# benchmark.sh - zolu against FLAC and WavPack on the real-audio set, in one run.
#
#   tools/benchmark.sh [RUNS]        (default 3 runs, the best one counts)
#
# What it does:
#   1. installs the peers (Debian packages flac, wavpack, time) when they are missing;
#   2. builds the real-audio set with ../shared/corpus/make-corpus.sh when missing;
#   3. builds zolu in Release in build-bench/ beside this script's folder;
#   4. compresses and expands every file of the set with each codec, in RUNS rounds that
#      each go over every codec in turn, checks that every expanded file equals its WAV
#      byte for byte, and prints a Markdown table:
#      compressed size and ratio, compress and expand speed (WAV bytes of the whole set /
#      the sum over its files of each file's best wall time in the RUNS rounds, 1 MB =
#      10^6 bytes), and the peak resident memory of one process (largest over the files,
#      /usr/bin/time %M). Bests are taken file by file because the load of a shared
#      machine comes and goes within seconds: a whole pass over the set seldom meets a
#      quiet machine throughout, each file's runs mostly do once;
#   5. prints, for each of wavpack -hh and flac -8, a table of every file's speed ratios:
#      zolu's speed over the peer's on that file, compress and expand, for each of zolu's
#      checked rows, with the least of each column (the worst file) below. A total hides a
#      file that is far slower than the peer; these show it.
#
# libzolu's rows run examples/zolu_file.c (compression through the library's callbacks,
# checked as the command checks), on one thread and on all cores, beside zolu's.
#
# zolu runs with ZOLU_THREADS=1 (no worker threads), with its default of all cores and on
# two CPUs (taskset -c 0,1, where its default takes two threads' worth), each as it comes
# (every container is expanded again on a second thread and compared before it takes its
# name), and with that check left out (ZOLU_VERIFY=0) at one thread and all cores, to show
# what the coder itself does, and on all cores at each higher effort (ZOLU_EFFORT=1 and 2,
# with the check). The peers run single-threaded, as they are built.
#
# Environment: CORPUS_DIR (cache root, default /var/cache/zol-corpus), BENCH_TMP (where
# the outputs go, default /dev/shm when writable, else /tmp), ZOLU (a zolu binary to use
# instead of building one), ZOLU_FILE (a built examples/zolu_file to use), CODECS (space-separated encoder names of the rows below, e.g.
# "zolu_enc wvhh_enc": every row with one of them), ZOLU_BEFORE (another zolu binary, such
# as the build of a change's parent: its rows, "zolu before (...)", run beside zolu's
# in the same rounds and go wherever zolu's go, and the table is followed by the speeds of
# zolu's rows over theirs, so that a change's before and after come from one run).
set -euo pipefail
export LC_ALL=C
unset ZOLU_THREADS ZOLU_VERIFY ZOLU_EFFORT

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
RUNS=${1:-3}
CORPUS_ROOT=${CORPUS_DIR:-/var/cache/zol-corpus}
MAKE_CORPUS=$REPO/../shared/corpus/make-corpus.sh

log() { printf '%s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

apt_updated=0
need_package() {  # need_package COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 && return 0
    [ "$(id -u)" = 0 ] || die "$1 is missing; install the Debian package $2"
    if [ "$apt_updated" = 0 ]; then
        log "apt-get update"
        apt-get update -qq >&2
        apt_updated=1
    fi
    log "apt-get install $2"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2" >&2
}

need_package flac flac
need_package wavpack wavpack
need_package wvunpack wavpack
need_package /usr/bin/time time
need_package taskset util-linux

if [ ! -f "$CORPUS_ROOT/dev/MANIFEST.tsv" ]; then
    log "building the real-audio set"
    CORPUS_DIR=$CORPUS_ROOT bash "$MAKE_CORPUS" dev >&2
fi
mapfile -t WAVS < <(ls "$CORPUS_ROOT"/dev/*.wav)
[ "${#WAVS[@]}" -gt 0 ] || die "no WAV files in $CORPUS_ROOT/dev"

if [ -z "${ZOLU:-}" ] || [ -z "${ZOLU_FILE:-}" ]; then
    log "building zolu and libzolu (Release)"
    cmake -S "$REPO" -B "$REPO/build-bench" -DCMAKE_BUILD_TYPE=Release -DZOLU_TESTS=OFF \
        -DZOLU_BENCH=OFF >/dev/null
    cmake --build "$REPO/build-bench" --target zolu libzolu_static -j"$(nproc)" >/dev/null
    ZOLU=${ZOLU:-$REPO/build-bench/zolu}
fi
# The library's row: examples/zolu_file.c linked as the command is (static, position
# independent), so that both start alike and differ only by the calls they make.
if [ -z "${ZOLU_FILE:-}" ]; then
    ZOLU_FILE=$REPO/build-bench/zolu_file
    cc -O2 -I"$REPO/include" "$REPO/examples/zolu_file.c" "$REPO/build-bench/libzolu.a" \
        -lstdc++ -lm -pthread -static-pie -o "$ZOLU_FILE"
fi
ZOLU=$(realpath "$ZOLU")
if [ -n "${ZOLU_BEFORE:-}" ]; then
    [ -x "$ZOLU_BEFORE" ] || die "ZOLU_BEFORE=$ZOLU_BEFORE is not an executable"
    ZOLU_BEFORE=$(realpath "$ZOLU_BEFORE")
fi

if [ -z "${BENCH_TMP:-}" ]; then
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then BENCH_TMP=/dev/shm; else BENCH_TMP=/tmp; fi
fi
WORK=$(mktemp -d "$BENCH_TMP/zolu-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Each codec is a pair of commands, enc IN OUT and dec IN OUT, run under $TIMER. A row's
# environment is exported in the pass's own subshell, so that no codec pays for an extra
# process.
TIMER=(/usr/bin/time -f %M -o "$WORK/mem")
ROW_ENV=()
ROW_CPUS=
zolu_enc() { "${TIMER[@]}" "$ZOLU" c "$1" "$2" >/dev/null; }
zolu_dec() { "${TIMER[@]}" "$ZOLU" e "$1" "$2" >/dev/null; }
# The library's row checks as the command does; LIB_THREADS comes from the row.
lib_enc() { "${TIMER[@]}" "$ZOLU_FILE" c "$1" "$2" "$LIB_THREADS"; }
lib_dec() { "${TIMER[@]}" "$ZOLU_FILE" e "$1" "$2"; }
zolu_before_enc() { "${TIMER[@]}" "$ZOLU_BEFORE" c "$1" "$2" >/dev/null; }
zolu_before_dec() { "${TIMER[@]}" "$ZOLU_BEFORE" e "$1" "$2" >/dev/null; }
flac5_enc() { "${TIMER[@]}" flac -5 -s -f --keep-foreign-metadata -o "$2" "$1" 2>/dev/null; }
flac8_enc() { "${TIMER[@]}" flac -8 -s -f --keep-foreign-metadata -o "$2" "$1" 2>/dev/null; }
flac_dec() { "${TIMER[@]}" flac -d -s -f --keep-foreign-metadata -o "$2" "$1" 2>/dev/null; }
wv_enc() { "${TIMER[@]}" wavpack -q -y "$1" -o "$2"; }
wvhh_enc() { "${TIMER[@]}" wavpack -hh -q -y "$1" -o "$2"; }
wv_dec() { "${TIMER[@]}" wvunpack -q -y "$1" -o "$2"; }

# zolu's rows: what the name adds | environment of the row | the CPUs it runs on (taskset
# -c; empty: those of this script)
ZOLU_VARIANTS=(
    "(1 thread)|ZOLU_THREADS=1|"
    "(all cores)||"
    "(2 CPUs)||0,1"
    "(1 thread, no verify)|ZOLU_THREADS=1 ZOLU_VERIFY=0|"
    "(all cores, no verify)|ZOLU_VERIFY=0|"
    "(all cores, effort 1)|ZOLU_EFFORT=1|"
    "(all cores, effort 2)|ZOLU_EFFORT=2|"
)
# The rows whose files are compared with the peers' one by one: those that check.
CHECKED_VARIANTS=("(1 thread)" "(all cores)" "(2 CPUs)")
# name | encoder | decoder | extension | environment of the row | its CPUs (zolu only). The
# rows of ZOLU_BEFORE follow zolu's one by one, so that both meet much the same load.
ROWS=()
for v in "${ZOLU_VARIANTS[@]}"; do
    IFS='|' read -r variant row_env row_cpus <<<"$v"
    ROWS+=("zolu $variant|zolu_enc|zolu_dec|zol|$row_env|$row_cpus")
    if [ -n "${ZOLU_BEFORE:-}" ]; then
        ROWS+=("zolu before $variant|zolu_before_enc|zolu_before_dec|zol|$row_env|$row_cpus")
    fi
done
ROWS+=(
    "libzolu zolu_file (1 thread)|lib_enc|lib_dec|zol|LIB_THREADS=1|"
    "libzolu zolu_file (all cores)|lib_enc|lib_dec|zol|LIB_THREADS=$(nproc)|"
    "flac -5|flac5_enc|flac_dec|flac||"
    "flac -8|flac8_enc|flac_dec|flac||"
    "wavpack|wv_enc|wv_dec|wv||"
    "wavpack -hh|wvhh_enc|wv_dec|wv||"
)

now_ns() { date +%s%N; }

wav_bytes=0
for w in "${WAVS[@]}"; do wav_bytes=$((wav_bytes + $(stat -c %s "$w"))); done

# run_pass FUNCTION SUFFIX_IN SUFFIX_OUT: runs FUNCTION on every file, prints the
# nanoseconds of each file in turn, then the peak KiB; input and output names come from
# the file's stem. It runs in a subshell of its own, which takes the row's environment
# and CPUs (ROW_ENV, ROW_CPUS) for what it starts.
run_pass() {
    local fn=$1 in_kind=$2 out_kind=$3 peak=0 t0 t1 m w stem in out kv
    for kv in "${ROW_ENV[@]}"; do export "${kv?}"; done
    [ -z "$ROW_CPUS" ] || taskset -cp "$ROW_CPUS" "$BASHPID" >/dev/null
    for w in "${WAVS[@]}"; do
        stem=$WORK/$(basename "$w" .wav)
        if [ "$in_kind" = wav ]; then in=$w; else in=$stem.$in_kind; fi
        out=$stem.$out_kind
        t0=$(now_ns)
        "$fn" "$in" "$out"
        t1=$(now_ns)
        printf '%s ' "$((t1 - t0))"
        m=$(tail -n1 "$WORK/mem")
        [ "$m" -gt "$peak" ] && peak=$m
    done
    echo "$peak"
}

# keep_best KEY TIMES...: each file's best time so far under KEY (an array per key).
declare -A BEST
keep_best() {
    local key=$1 i=0 t
    shift
    for t in "$@"; do
        if [ -z "${BEST[$key:$i]:-}" ] || [ "$t" -lt "${BEST[$key:$i]}" ]; then BEST[$key:$i]=$t; fi
        i=$((i + 1))
    done
}
best_total() {
    local key=$1 i sum=0
    for ((i = 0; i < ${#WAVS[@]}; i++)); do sum=$((sum + BEST[$key:$i])); done
    echo "$sum"
}

mbps() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Rounds go over every row in turn, so that each codec meets much the same load from the
# rest of a shared machine; each file's best round counts.
declare -A ENC_MBPS DEC_MBPS ENC_PEAK DEC_PEAK SIZE
selected=()
for row in "${ROWS[@]}"; do
    IFS='|' read -r name enc dec ext row_env row_cpus <<<"$row"
    # The rows of ZOLU_BEFORE are chosen with zolu's.
    if [ -n "${CODECS:-}" ] && ! grep -qw -- "${enc/#zolu_before_enc/zolu_enc}" <<<"$CODECS"; then continue; fi
    selected+=("$row")
done
# A zolu row and its ZOLU_BEFORE row swap places every other round, so that neither is
# always the one that runs after the other.
round_order() {
    local i=0 n=${#selected[@]}
    order=()
    while [ "$i" -lt "$n" ]; do
        if [ $((r % 2)) = 1 ] && [ $((i + 1)) -lt "$n" ] &&
           [[ ${selected[i + 1]} == "zolu before "* && ${selected[i]} != "zolu before "* ]]; then
            order+=("${selected[i + 1]}" "${selected[i]}")
            i=$((i + 2))
        else
            order+=("${selected[i]}")
            i=$((i + 1))
        fi
    done
}
for ((r = 0; r < RUNS; r++)); do
    round_order
    for row in "${order[@]}"; do
        IFS='|' read -r name enc dec ext row_env row_cpus <<<"$row"
        read -r -a ROW_ENV <<<"$row_env"
        ROW_CPUS=$row_cpus
        log "round $((r + 1)) of $RUNS: $name"
        read -r -a times < <(run_pass "$enc" wav "$ext")
        peak=${times[-1]}
        unset 'times[-1]'
        keep_best "enc:$name" "${times[@]}"
        [ "$peak" -gt "${ENC_PEAK[$name]:-0}" ] && ENC_PEAK[$name]=$peak
        read -r -a times < <(run_pass "$dec" "$ext" out.wav)
        peak=${times[-1]}
        unset 'times[-1]'
        keep_best "dec:$name" "${times[@]}"
        [ "$peak" -gt "${DEC_PEAK[$name]:-0}" ] && DEC_PEAK[$name]=$peak
        size=0
        for w in "${WAVS[@]}"; do
            stem=$WORK/$(basename "$w" .wav)
            cmp -s "$w" "$stem.out.wav" || die "$name: $(basename "$w") does not expand to the same bytes"
            size=$((size + $(stat -c %s "$stem.$ext")))
        done
        SIZE[$name]=$size
        rm -f "$WORK"/*."$ext" "$WORK"/*.out.wav
    done
done
table=()
for row in "${selected[@]}"; do
    IFS='|' read -r name enc dec ext row_env row_cpus <<<"$row"
    ENC_MBPS[$name]=$(mbps "$wav_bytes" "$(best_total "enc:$name")")
    DEC_MBPS[$name]=$(mbps "$wav_bytes" "$(best_total "dec:$name")")
    ratio=$(awk -v a="$wav_bytes" -v b="${SIZE[$name]}" 'BEGIN { printf "%.3f (%.1f%%)", a / b, 100 * b / a }')
    table+=("| $name | ${SIZE[$name]} | $ratio | ${ENC_MBPS[$name]} | ${DEC_MBPS[$name]} | $(mib "${ENC_PEAK[$name]}") | $(mib "${DEC_PEAK[$name]}") |")
done

echo
echo "Benchmark $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')),"
# zolu with no arguments prints its banner and the usage, and fails.
zolu_version() { { "$1" 2>/dev/null || true; } | head -1 | sed 's/.*(\(v[^)]*\)).*/\1/'; }
before_note=""
[ -n "${ZOLU_BEFORE:-}" ] && before_note=", zolu before $(zolu_version "$ZOLU_BEFORE") ($ZOLU_BEFORE)"
echo "${#WAVS[@]} files, $wav_bytes WAV bytes, each file's best of $RUNS runs, zolu $(zolu_version "$ZOLU")$before_note."
echo
echo "| codec | compressed bytes | ratio (size) | compress MB/s | expand MB/s | peak MiB compress | peak MiB expand |"
echo "|---|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${table[@]}"

# zolu's speed as multiples of the strongest peers.
for ref in "wavpack -hh" "flac -8"; do
    [ -n "${ENC_MBPS[$ref]:-}" ] || continue
    for v in "${ZOLU_VARIANTS[@]}"; do
        z="zolu ${v%%|*}"
        [ -n "${ENC_MBPS[$z]:-}" ] || continue
        awk -v z="$z" -v r="$ref" -v ze="${ENC_MBPS[$z]}" -v zd="${DEC_MBPS[$z]}" \
            -v re="${ENC_MBPS[$ref]}" -v rd="${DEC_MBPS[$ref]}" \
            'BEGIN { printf "\n%s vs %s: compress %.2fx, expand %.2fx", z, r, ze / re, zd / rd }'
    done
done
echo

# The same file by file: each file's best time with the peer over its best with zolu's
# row (above 1, zolu is faster on that file), and under each column the least of them.
for ref in "wavpack -hh" "flac -8"; do
    [ -n "${ENC_MBPS[$ref]:-}" ] || continue
    cols=()
    for v in "${CHECKED_VARIANTS[@]}"; do
        [ -n "${ENC_MBPS[zolu $v]:-}" ] && cols+=("zolu $v")
    done
    [ "${#cols[@]}" -gt 0 ] || continue
    echo
    echo "Per file, zolu's speed over that of $ref (its best time over zolu's):"
    echo
    head="| file | WAV MB |"
    rule="|---|---:|"
    for z in "${cols[@]}"; do
        head+=" ${z#zolu } compress | ${z#zolu } expand |"
        rule+="---:|---:|"
    done
    echo "$head"
    echo "$rule"
    declare -A LEAST=() LEAST_AT=()
    for ((i = 0; i < ${#WAVS[@]}; i++)); do
        file=$(basename "${WAVS[i]}" .wav)
        line="| $file | $(awk -v b="$(stat -c %s "${WAVS[i]}")" 'BEGIN { printf "%.1f", b / 1e6 }') |"
        for z in "${cols[@]}"; do
            for kind in enc dec; do
                x=$(awk -v r="${BEST[$kind:$ref:$i]}" -v t="${BEST[$kind:$z:$i]}" \
                    'BEGIN { printf "%.2f", r / t }')
                line+=" $x |"
                k="$kind:$z"
                if [ -z "${LEAST[$k]:-}" ] || awk -v a="$x" -v b="${LEAST[$k]}" 'BEGIN { exit !(a < b) }'; then
                    LEAST[$k]=$x
                    LEAST_AT[$k]=$file
                fi
            done
        done
        echo "$line"
    done
    line="| least | |"
    for z in "${cols[@]}"; do
        for kind in enc dec; do line+=" ${LEAST[$kind:$z]} (${LEAST_AT[$kind:$z]}) |"; done
    done
    echo "$line"
    unset LEAST LEAST_AT
done

# zolu's speed over that of ZOLU_BEFORE, row by row: above 1, the change made it faster.
if [ -n "${ZOLU_BEFORE:-}" ]; then
    echo
    for v in "${ZOLU_VARIANTS[@]}"; do
        z="zolu ${v%%|*}"
        b="zolu before ${v%%|*}"
        [ -n "${ENC_MBPS[$z]:-}" ] && [ -n "${ENC_MBPS[$b]:-}" ] || continue
        # From the times, not the rounded speeds: the same bytes in both.
        awk -v z="$z" -v ze="$(best_total "enc:$z")" -v zd="$(best_total "dec:$z")" \
            -v be="$(best_total "enc:$b")" -v bd="$(best_total "dec:$b")" \
            'BEGIN { printf "%s, new/before: compress %.3f, expand %.3f\n", z, be / ze, bd / zd }'
    done
fi
