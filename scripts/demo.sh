#!/usr/bin/env bash
# The spoken demo: builds a demo disc whose prompts are real speech (espeak-ng, encoded to
# ".m" message files with adpcm-encode) and runs an update on it in the simulator.
#
#   scripts/demo.sh            a firmware update: the downgrade question answered and a
#                              serial number typed on the keypad
#   scripts/demo.sh messages   the language menu and the message-file update
#
# Prints the console and what was said; the sound is in build/demo/RUN/played.wav.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
run=${1:-firmware}
build=$root/build/host
demo=$root/build/demo/$run
tables=$root/scripts/demo

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target updater-sim adpcm-encode >/dev/null
sim=$build/sim/updater-sim
encode=$build/tools/adpcm-encode/adpcm-encode

# The prompts are made once, into build/demo/prompts, and copied onto each run's disc.
prompts=$root/build/demo/prompts
scratch=$root/build/demo/wav
mkdir -p "$prompts/gener" "$scratch"

# One prompt: spoken by espeak-ng and encoded as a ".m" file (mono, 22050 Hz).
say_to() {  # VOICE TEXT OUT.m
  [[ -s $3 && $3 -nt $tables/prompts.tsv && $3 -nt $tables/gener.tsv ]] && return
  espeak-ng -v "$1" -s 150 -w "$scratch/spoken.wav" "$2"
  "$encode" "$scratch/spoken.wav" "$3" >/dev/null
}

voice_of() { case $1 in de-de) echo de ;; *) echo "$1" ;; esac; }

# Prompts in three language folders, language names and number words in gener/.
for language in en-gb fr-fr de-de; do
  mkdir -p "$prompts/$language"
  while IFS=$'\t' read -r id en fr de; do
    [[ $id == \#* || -z $id ]] && continue
    case $language in en-gb) text=$en ;; fr-fr) text=$fr ;; de-de) text=$de ;; esac
    say_to "$(voice_of "$language")" "$text" "$prompts/$language/$id.m"
  done <"$tables/prompts.tsv"
done
while IFS=$'\t' read -r id voice text; do
  [[ $id == \#* || -z $id ]] && continue
  say_to "$voice" "$text" "$prompts/gener/$id.m"
done <"$tables/gener.tsv"
for n in $(seq 0 99); do say_to en-gb "$n" "$prompts/gener/$(printf %06d "$n").m"; done

rm -rf "$demo"
mkdir -p "$demo/device"/{cdrom,dev,kel,message}
disc=$demo/device/cdrom
cp -r "$prompts"/. "$disc"/
mkdir -p "$disc/kel"

# The device: erased partitions, the installed firmware 1.4.2 and a message set of version 3.
for n in 0 1 2 3; do head -c $((4 * 65536)) /dev/zero | tr '\0' '\377' >"$demo/device/dev/flh$n"; done
printf '1.4.2\n' >"$demo/device/kel/version.dat"
cp "$root/demo/kel1" "$demo/device/kel/kel1"
chmod +x "$demo/device/kel/kel1"
printf '3\n' >"$demo/device/message/version.dat"
printf 'en-gb' >"$demo/device/language.dat"
cp "$disc/en-gb/upd005.m" "$demo/device/message/msg001.m"

keys=$demo/keys.txt
if [[ $run == messages ]]; then
  # A disc of message sets: each language folder carries one, of the device's version.
  printf 'en-gb\n' >"$disc/language.dat"
  for language in en-gb fr-fr de-de; do
    mkdir -p "$disc/$language/message"
    printf '3\n' >"$disc/$language/message/version.dat"
    printf '%s' "$language" >"$disc/$language/message/language.dat"
    cp "$disc/$language/upd005.m" "$disc/$language/message/msg001.m"
    cp "$disc/$language/upd026.m" "$disc/$language/message/msg002.m"
  done
  cat >"$keys" <<'KEYS'
# Listen to the menu, go to the next language twice, then install it.
after upd008
wait 4000
tap 12
wait 4000
tap 12
wait 4000
tap 22
KEYS
else
  # A firmware disc of version 1.3.0, older than the device's 1.4.2, with a serial number
  # file whose last two numbers the user types.
  printf 'en-gb\n' >"$disc/language.dat"
  printf '1.3.0\n' >"$disc/kel/version.dat"
  printf '07-0000-000000' >"$disc/serial.dat"
  head -c 65536 /dev/urandom >"$disc/kel/flh0"
  head -c 98304 /dev/urandom >"$disc/kel/flh1"
  head -c 131072 /dev/urandom >"$disc/kel/update.img"
  cat >"$keys" <<'KEYS'
# Install the older version all the same, then type 2046 and 135792.
after upd017
wait 3000
tap 22
after upd998
wait 5000
tap 6
wait 1200
tap 3
wait 1200
tap 10
wait 1200
tap 12
after upd999
wait 3500
tap 4
wait 1200
tap 7
wait 1200
tap 11
wait 1200
tap 15
wait 1200
tap 17
wait 1200
tap 6
KEYS
fi

echo "== console"
"$sim" "$demo/device" --keys "$keys" --log "$demo/device-log.jsonl" --wav "$demo/played.wav" || true
echo
echo "== transcript"
python3 "$tables/transcript.py" "$demo/device-log.jsonl" "$tables/prompts.tsv" "$tables/gener.tsv"
echo
echo "The sound of the whole run: $demo/played.wav"
