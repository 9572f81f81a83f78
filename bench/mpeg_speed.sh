#!/bin/sh
# Speed of mpeg-decode beside libmad (madplay) and mpg123 on four kinds of stream made here:
# MPEG-1 Layer III 128 kbit/s stereo 44.1 kHz, MPEG-1 Layer II 192 kbit/s stereo 44.1 kHz,
# MPEG-2 Layer III 32 kbit/s mono 22.05 kHz and MPEG-2 Layer II 64 kbit/s mono 22.05 kHz.
# Prints, per file, the real-time factor of each decoder (seconds of sound per CPU second, user
# plus system time of the decoding process, best of several rounds taken in turn) and our time
# over theirs; then the instructions each decoder executes under valgrind, which do not depend on
# what else the machine is doing; with MPEG_SPEED_ARM_DECODE and MPEG_SPEED_ARM_ROOT set (see the
# end), also the instructions of the ARMv5 build and of libmad's armel build under qemu-arm.
#   mpeg_speed.sh PATH/TO/mpeg-decode [ROUNDS]
set -e
ours=${1:?usage: mpeg_speed.sh PATH/TO/mpeg-decode [ROUNDS]}
rounds=${2:-5}
seconds=60
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Music-like stereo: a chord that moves, a beat of filtered noise, one channel delayed.
sox -n -r 44100 -c 2 -b 16 "$work/music.wav" \
  synth "$seconds" sine 220-440 sine 277-554 sine 330-660 pinknoise \
  tremolo 2 60 remix 1,2v0.3,4v0.2 2,3v0.3,4v0.2 delay 0 0.013 lowpass 12000 gain -n -3
# Speech as the prompts are: spoken text, repeated to the same length, mono 22.05 kHz.
espeak-ng -w "$work/speech1.wav" "The update disc holds a new version of the player's software. \
Press the play key to install it, or any other key to leave without changes. \
Please do not switch the player off while the update runs. Seven hundred and forty two."
sox "$work/speech1.wav" -r 22050 -c 1 -b 16 "$work/speech.wav" repeat 9 trim 0 "$seconds"

lame --quiet -b 128 --cbr -m j "$work/music.wav" "$work/l3-128k-stereo.mp3"
twolame --quiet -b 192 -m j "$work/music.wav" "$work/l2-192k-stereo.mp2"
lame --quiet -b 32 --cbr -m m "$work/speech.wav" "$work/l3-32k-mono-22k.mp3"
twolame --quiet -b 64 -m m "$work/speech.wav" "$work/l2-64k-mono-22k.mp2"
# MPEG_SPEED_KEEP=DIR keeps the streams there (for measuring another build on them).
if [ -n "$MPEG_SPEED_KEEP" ]; then mkdir -p "$MPEG_SPEED_KEEP" && cp "$work"/*.mp? "$MPEG_SPEED_KEEP"; fi
files="l3-128k-stereo.mp3 l2-192k-stereo.mp2 l3-32k-mono-22k.mp3 l2-64k-mono-22k.mp2"

# The command that decodes file $2 with decoder $1 ("ours", "libmad" or "mpg123"), output
# thrown away.
decode_command() {
  case $1 in
    ours) echo "'$ours' '$2' /dev/null 2>/dev/null" ;;
    libmad) echo "madplay -q -d -b 16 -o raw:/dev/null '$2'" ;;
    mpg123) echo "mpg123 -q -s '$2' >/dev/null" ;;
  esac
}

# CPU seconds (user + system) of one decoding process, as bash's `times` reports its children.
cpu_seconds() {
  bash -c "$(decode_command "$1" "$2"); times" | tail -1 | tr 'ms' '  ' |
    awk '{ printf "%.4f\n", 60 * $1 + $2 + 60 * $3 + $4 }'
}

# Instructions executed under valgrind (callgrind's total Ir).
instructions() {
  eval "valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file='$work/vg.txt' \
    $(decode_command "$1" "$2")"
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$work/vg.txt"
}

# Seconds of sound in a file: what our decoder writes, 16-bit samples.
sound_seconds() {
  "$ours" "$1" "$work/out.raw" 2>"$work/out.txt"
  bytes=$(wc -c <"$work/out.raw")
  set -- $(sed 's/.* \([0-9]*\) Hz, \([0-9]\) channel.*/\1 \2/' "$work/out.txt")
  echo "$bytes $1 $2" | awk '{ printf "%.3f", $1 / ($2 * $3 * 2) }'
}

best() { sort -n | head -1; }

echo "CPU time, best of $rounds rounds (decoders in turn), real-time factor = sound / CPU time"
printf '%-22s %8s %8s %8s %8s %12s %12s\n' file sound ours libmad mpg123 ours/libmad ours/mpg123
for f in $files; do
  path="$work/$f"
  : >"$work/t.ours"; : >"$work/t.libmad"; : >"$work/t.mpg123"
  round=0
  while [ "$round" -lt "$rounds" ]; do
    for d in ours libmad mpg123; do cpu_seconds "$d" "$path" >>"$work/t.$d"; done
    round=$((round + 1))
  done
  sound=$(sound_seconds "$path")
  t_ours=$(best <"$work/t.ours"); t_mad=$(best <"$work/t.libmad"); t_123=$(best <"$work/t.mpg123")
  echo "$f $sound $t_ours $t_mad $t_123" | awk '{
    printf "%-22s %7.1fs %7.0fx %7.0fx %7.0fx %12.2f %12.2f\n",
      $1, $2, $2 / $3, $2 / $4, $2 / $5, $3 / $4, $3 / $5 }'
done

echo
echo "Instructions under valgrind (callgrind), millions"
printf '%-22s %10s %10s %10s %12s %12s\n' file ours libmad mpg123 ours/libmad ours/mpg123
for f in $files; do
  path="$work/$f"
  i_ours=$(instructions ours "$path")
  i_mad=$(instructions libmad "$path")
  i_123=$(instructions mpg123 "$path")
  echo "$f $i_ours $i_mad $i_123" | awk '{
    printf "%-22s %10.1f %10.1f %10.1f %12.3f %12.3f\n",
      $1, $2 / 1e6, $3 / 1e6, $4 / 1e6, $2 / $3, $2 / $4 }'
done

# The ARM build beside libmad's ARM build, both under qemu-arm -cpu arm926 with an instruction
# counter (qemu_insn_count.c): MPEG_SPEED_ARM_DECODE is a static ARMv5 mpeg-decode, the one of
# the ARMv5 build (it carries the decoder's ARM compile options):
#   cmake -S . -B build/armv5 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi-armv5te.cmake
#   cmake --build build/armv5 --target mpeg-decode   # build/armv5/tools/mpeg-decode/mpeg-decode
# and MPEG_SPEED_ARM_ROOT a folder
# holding madplay and its libraries for armel (apt-get download madplay:armel libmad0:armel
# libid3tag0:armel libasound2:armel zlib1g:armel libc6:armel, each unpacked with dpkg -x).
[ -n "$MPEG_SPEED_ARM_DECODE" ] && [ -n "$MPEG_SPEED_ARM_ROOT" ] || exit 0
cc -shared -fPIC -O2 "$(dirname "$0")/qemu_insn_count.c" -o "$work/insn.so"
arm_instructions() {
  "$@" 2>&1 >/dev/null | sed -n 's/^guest instructions: //p'
}
echo
echo "ARM instructions under qemu-arm -cpu arm926, millions"
printf '%-22s %10s %10s %12s\n' file ours libmad ours/libmad
for f in $files; do
  path="$work/$f"
  a_ours=$(arm_instructions qemu-arm -cpu arm926 -plugin "$work/insn.so" \
    "$MPEG_SPEED_ARM_DECODE" "$path" /dev/null)
  a_mad=$(arm_instructions qemu-arm -cpu arm926 -L "$MPEG_SPEED_ARM_ROOT" -plugin "$work/insn.so" \
    "$MPEG_SPEED_ARM_ROOT/usr/bin/madplay" -q -d -b 16 -o raw:/dev/null "$path")
  echo "$f $a_ours $a_mad" | awk '{
    printf "%-22s %10.1f %10.1f %12.3f\n", $1, $2 / 1e6, $3 / 1e6, $2 / $3 }'
done
