#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan+UBSan, in build/fuzz) and runs each one
# for a bounded time on its seeds: the committed inputs of fuzz/corpus/TARGET (hand-made
# files and every finding kept as a regression input) and, for the decoder, the start of
# each test vector. A crash, a leak, a failed check or an input slower than 10 s fails.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   default: 15 seconds, every target
# A longer campaign of one target, one process (the corpus grows in build/fuzz/corpus):
#   scripts/fuzz.sh 600 mpeg_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
shift || true
build=build/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(mpeg_fuzz adpcm_message_fuzz disc_config_fuzz serial_fuzz version_fuzz
           message_names_fuzz keypad_fuzz controller_fuzz manifest_fuzz)
fi

echo "=== fuzz: build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DUPDATER_WERROR=ON -DUPDATER_FUZZ=ON \
  -DUPDATER_SANITIZE=address -DUPDATER_TESTS=OFF -DUPDATER_SIM=OFF >/dev/null
cmake --build "$build" -j2 --target fuzzers

# The decoder's seeds: the selector bytes of the player's call (512-byte blocks, from the start
# to the end), then the first frames of every vector.
vectors=tests/vectors
[ -d "$vectors" ] || vectors=../shared/vectors
decoder_seeds="$build/seeds/mpeg_fuzz"
mkdir -p "$decoder_seeds"
for f in "$vectors"/*.bit; do
  [ -e "$f" ] || continue
  { printf '\001\377\0\0'; head -c 4092 "$f"; } >"$decoder_seeds/$(basename "$f")"
done

dict() {  # libFuzzer options of a target's dictionary, if it has one
  case $1 in
    version_fuzz | serial_fuzz) echo "-dict=fuzz/dict/numbers.dict" ;;
  esac
}

max_len() {
  case $1 in
    mpeg_fuzz) echo 4096 ;;  # a few frames: enough for every path of a frame, fast
    *) echo 1024 ;;
  esac
}

mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  echo "=== fuzz: $t for ${seconds}s"
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds+=("fuzz/corpus/$t")
  [ "$t" = mpeg_fuzz ] && seeds+=("$decoder_seeds")
  # shellcheck disable=SC2046
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 $(dict "$t") \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$corpus" "${seeds[@]}" 2>"$build/$t.log" || {
    tail -n 60 "$build/$t.log" >&2
    echo "=== fuzz: $t FAILED (input in $build/artifacts)" >&2
    exit 1
  }
  grep -E "^#[0-9]+[[:space:]]+DONE|stat::(number_of_executed_units|average_exec_per_sec)" "$build/$t.log"
done
echo "=== fuzz: every target ran clean"
