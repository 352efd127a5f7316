#!/usr/bin/env bash
# damage.sh - how often `zolu t` catches damage to the containers of the real-audio set.
#
#   tools/damage.sh [ZOLU_BINARY] [SAMPLES]    (default build-perf/zolu beside this
#                                               script's folder, 1000 per kind)
#
# Compresses every file of the set (each container must pass `zolu t` as written), then
# for each kind of damage makes SAMPLES damaged copies and runs `zolu t` on each, without
# a terminal, so that a container that reads past its end fails at once on the missing
# next volume instead of asking for it:
#   flip  one bit flipped;
#   byte  one byte overwritten with another value;
#   cut   the container cut short to any length below its own.
# The place is uniform over the bytes of all the containers together (a longer
# container takes more of the samples, as it would on a damaged disk), and so are the
# bit and the new value. A damaged container is caught when `zolu t` ends with a non-zero
# status. Prints, per kind, how many were caught and how: the end check's finding
# ("damaged", status 255), the coded data running past the container's end (a missing
# volume, status 254), or another status; then the misses by container (out of the
# samples that fell on it) and each with its offset. A container that passes `zolu t` is
# expanded and compared with its WAV: one that gives it back byte for byte (a change to its
# end word, which the coded data does not need) is intact, not missed, and the share caught
# is given both of all the samples and of those that changed the sound.
#
# Environment: CORPUS_DIR (cache root, default /var/cache/zol-corpus), SEED (default 1),
# JOBS (parallel runs, default 8), KINDS (default "flip byte cut").
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
ZOLU=$(realpath "${1:-$REPO/build-perf/zolu}")
SAMPLES=${2:-1000}
CORPUS_ROOT=${CORPUS_DIR:-/var/cache/zol-corpus}
MAKE_CORPUS=$REPO/../shared/corpus/make-corpus.sh
SEED=${SEED:-1}
JOBS=${JOBS:-8}
KINDS=${KINDS:-flip byte cut}

[ -x "$ZOLU" ] || { echo "no zolu binary at $ZOLU" >&2; exit 2; }
if [ ! -f "$CORPUS_ROOT/dev/MANIFEST.tsv" ]; then
    CORPUS_DIR=$CORPUS_ROOT bash "$MAKE_CORPUS" dev >&2
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/set" "$WORK/runs"

# The containers, and their names and sizes for the sampler.
for wav in "$CORPUS_ROOT"/dev/*.wav; do
    name=$(basename "$wav" .wav)
    (cd "$WORK/set" && "$ZOLU" c "$wav" "$name.zol" >/dev/null)
    if ! "$ZOLU" t "$WORK/set/$name.zol" </dev/null >/dev/null; then
        echo "FAIL: the container of $name does not pass zolu t as written" >&2
        exit 1
    fi
    echo "$name $(stat -c %s "$WORK/set/$name.zol")"
done > "$WORK/sizes"

# One line per sample: kind, container, offset (the cut's length), and for flip the bit,
# for byte the value to exclusive-or in (1 to 255, so every other value is as likely).
awk -v seed="$SEED" -v n="$SAMPLES" -v kinds="$KINDS" '
    { name[NR] = $1; size[NR] = $2; total += $2 }
    END {
        srand(seed)
        k = split(kinds, kind, " ")
        for (j = 1; j <= k; ++j) {
            for (i = 0; i < n; ++i) {
                at = int(rand() * total)
                for (f = 1; at >= size[f]; ++f) at -= size[f]
                arg = kind[j] == "flip" ? int(rand() * 8) : 1 + int(rand() * 255)
                print kind[j], name[f], at, arg
            }
        }
    }' "$WORK/sizes" > "$WORK/samples"

# damage_one KIND NAME OFFSET ARG NUMBER: prints "KIND NAME OFFSET STATUS FINDING".
damage_one() {
    local kind=$1 name=$2 at=$3 arg=$4 number=$5
    local copy="$WORK/runs/$number.zol" old new status out finding
    cp "$WORK/set/$name.zol" "$copy"
    case $kind in
        cut)
            truncate -s "$at" "$copy"
            ;;
        *)
            old=$(od -An -tu1 -j "$at" -N1 "$copy" | tr -d ' ')
            if [ "$kind" = flip ]; then new=$((old ^ (1 << arg))); else new=$((old ^ arg)); fi
            # shellcheck disable=SC2059 # the format is the octal escape of one byte
            printf "\\$(printf %03o "$new")" | dd of="$copy" bs=1 seek="$at" conv=notrunc status=none
            ;;
    esac
    status=0
    out=$("$ZOLU" t "$copy" </dev/null 2>&1) || status=$?
    if [ "$status" = 0 ]; then
        if "$ZOLU" e "$copy" "$copy.wav" </dev/null >/dev/null 2>&1 &&
            cmp -s "$copy.wav" "$CORPUS_ROOT/dev/$name.wav"; then
            status=intact
        fi
        rm -f "$copy.wav"
    fi
    rm -f "$copy"
    case $status:$out in
        intact:*) finding=intact ;;
        0:*) finding=missed ;;
        255:*"is damaged near byte"*) finding=damaged ;;
        254:*"Unable to open file named"*) finding=ran-past-the-end ;;
        *) finding="status-$status" ;;
    esac
    echo "$kind $name $at $status $finding"
}
export -f damage_one
export WORK ZOLU CORPUS_ROOT

awk '{ print $0, NR }' "$WORK/samples" |
    xargs -P "$JOBS" -L 1 bash -c 'damage_one "$@"' _ > "$WORK/results"

echo "zolu t on damaged containers of the real-audio set ($(wc -l < "$WORK/sizes") files," \
    "$(awk '{ s += $2 } END { print s }' "$WORK/sizes") bytes), seed $SEED:"
for kind in $KINDS; do
    awk -v kind="$kind" '
        $1 == kind { ++n; ++how[$5]; if ($5 != "missed" && $5 != "intact") ++caught; if ($5 == "intact") ++intact }
        END {
            harmful = n - intact
            printf "  %-4s %d of %d caught (%.2f%%; %.2f%% of the %d that changed the sound):", kind,
                caught, n, n ? 100 * caught / n : 0, harmful ? 100 * caught / harmful : 0, harmful
            for (h in how) printf " %s %d,", h, how[h]
            printf "\n"
        }' "$WORK/results" | sed 's/,$//'
done
if grep -q ' missed$' "$WORK/results"; then
    echo "missed, by container (of the samples that fell on it):"
    awk '
        { key = $2 " " $1; ++n[key]; if ($5 == "missed") ++m[key]; names[$2] = 1 }
        END {
            for (c in names) {
                line = ""
                for (k in n) {
                    split(k, part, " ")
                    if (part[1] == c && m[k] > 0) line = line sprintf(" %s %d of %d,", part[2], m[k], n[k])
                }
                if (line != "") print "  " c ":" substr(line, 1, length(line) - 1)
            }
        }' "$WORK/results" | sort
    echo "missed (kind, container, offset):"
    grep ' missed$' "$WORK/results" | sort -k1,1 -k2,2 -k3,3n | awk '{ print "  " $1, $2, $3 }'
fi
