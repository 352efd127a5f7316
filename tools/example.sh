#!/usr/bin/env bash
# example.sh - builds zolu, generates ten seconds of music-like stereo audio with
# wavgen, compresses it, expands the container and checks that the result is the
# original byte for byte. Prints the sizes and the bits per sample. Builds in
# build-example/ without the tests, apart from the builds of tools/test.sh.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
BUILD=$REPO/build-example

bash "$HERE/setup.sh"
cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZOLU_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target zolu wavgen >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$BUILD/wavgen" --signal music --channels 2 --bits 16 --rate 44100 --frames 441000 \
    --before LIST:26 --after LIST:18 example.wav
"$BUILD/zolu" c example.wav example.zol
"$BUILD/zolu" e example.zol restored.wav
cmp example.wav restored.wav

wav=$(stat -c %s example.wav)
zol=$(stat -c %s example.zol)
echo
echo "example.wav:  $wav bytes (10 s of 16-bit stereo at 44100 Hz)"
echo "example.zol:  $zol bytes"
awk -v w="$wav" -v z="$zol" 'BEGIN { printf "ratio:        %.3f (%.2f%% of the original)\n", z / w, 100 * z / w }'
echo "restored.wav: identical to example.wav"
