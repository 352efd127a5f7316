#!/usr/bin/env bash
# install.sh BUILD_DIR SOURCE_DIR ZOLU WAVGEN: installs libzolu from BUILD_DIR into a
# temporary prefix and builds programs against the installed tree alone, as a user of
# the library would:
#   - examples/zolu_file.c with pkg-config, and with a CMake project (find_package(zolu))
#     against the shared and the static library;
#   - the C example of the README's "Library" section, as it is written there.
# Each zolu_file compresses a real WAV (the first of the real-audio set when it is
# built, else a generated one) into the container the command writes, byte for byte,
# and expands it back; the README's program reads the container's format.
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(realpath "$2")
ZOLU=$(realpath "$3")
WAVGEN=$(realpath "$4")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zolu-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
[ -f "$PREFIX/include/zolu/zolu.h" ] || fail "the header is not installed"
PC=$(dirname "$(find "$PREFIX" -name zolu.pc | head -1)")
[ -n "$PC" ] || fail "zolu.pc is not installed"
LIBDIR=$(dirname "$PC")
[ -f "$LIBDIR/libzolu.a" ] || fail "the static library is not installed"
ls "$LIBDIR"/libzolu.so* >/dev/null || fail "the shared library is not installed"

WAV=$(ls /var/cache/zol-corpus/dev/*.wav 2>/dev/null | head -1 || true)
if [ -z "$WAV" ]; then
    WAV=$WORK/song.wav
    "$WAVGEN" --frames 200000 --after LIST:30 "$WAV"
fi
(cd "$WORK" && "$ZOLU" c "$WAV" expected.zol >command.out) || fail "zolu c failed"

# try NAME PROGRAM: the program's container and expansion of $WAV are the command's.
try() {
    local name=$1 program=$2
    "$program" c "$WAV" "$WORK/$name.zol" 3 || fail "$name: compression failed"
    cmp -s "$WORK/expected.zol" "$WORK/$name.zol" || fail "$name: the container is not the command's"
    "$program" e "$WORK/$name.zol" "$WORK/$name.wav" || fail "$name: expansion failed"
    cmp -s "$WAV" "$WORK/$name.wav" || fail "$name: the expansion is not the WAV"
    echo "ok: $name"
}

CC=${CC:-cc}
export PKG_CONFIG_PATH=$PC
read -r -a FLAGS <<<"$(pkg-config --cflags --libs zolu)"
"$CC" -std=c99 -Wall -Wextra -Werror "$SRC/examples/zolu_file.c" "${FLAGS[@]}" \
    -Wl,-rpath,"$LIBDIR" -o "$WORK/zolu_file_pc"
try pkg-config "$WORK/zolu_file_pc"

mkdir "$WORK/project"
cp "$SRC/examples/zolu_file.c" "$WORK/project/"
cat >"$WORK/project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(uses_zolu C CXX)
find_package(zolu 1 REQUIRED)
add_executable(zolu_file_shared zolu_file.c)
target_link_libraries(zolu_file_shared PRIVATE zolu::zolu)
add_executable(zolu_file_static zolu_file.c)
target_link_libraries(zolu_file_static PRIVATE zolu::zolu_static)
EOF
cmake -S "$WORK/project" -B "$WORK/project/build" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/project/build" >/dev/null
try cmake-shared "$WORK/project/build/zolu_file_shared"
try cmake-static "$WORK/project/build/zolu_file_static"

awk '/^## Library/ { f = 1 } f && /^```c/ { g = 1; next } g && /^```/ { exit } g' \
    "$SRC/README.md" >"$WORK/peak.c"
[ -s "$WORK/peak.c" ] || fail "README has no C example under ## Library"
"$CC" -std=c99 -Wall -Wextra -Werror "$WORK/peak.c" "${FLAGS[@]}" -Wl,-rpath,"$LIBDIR" \
    -o "$WORK/peak"
line=$("$WORK/peak" "$WORK/expected.zol") || fail "the README's example failed"
# The command's format line: "Sampling rate: R,  Sample size: B, Mono." (or Stereo.)
rate=$(sed -n 's/^Sampling rate: \([0-9]*\),.*/\1/p' "$WORK/command.out")
channels=1
grep -q '^Sampling rate: .*Stereo\.$' "$WORK/command.out" && channels=2
[[ $line == "$channels channels, $rate Hz, "*" samples, peak "* ]] ||
    fail "the README's example printed '$line'"
echo "ok: README example: $line"
