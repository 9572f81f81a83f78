#!/bin/sh
# Round-trip SNR of adpcm-encode on synthetic speech (espeak-ng), resampled to 22050 Hz with
# sox: the greedy choice (beam 1) beside the default search and a wider one.
#   adpcm_snr.sh PATH/TO/adpcm-encode
set -e
encode=${1:?usage: adpcm_snr.sh PATH/TO/adpcm-encode}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -w "$work/speech.wav" "The update disc holds a new version of the player's software. \
Press the play key to install it, or any other key to leave without changes. \
Please do not switch the player off while the update runs. Seven hundred and forty two."
espeak-ng -v fr -w "$work/parole.wav" "Mise a jour terminee. Appuyez sur une touche pour continuer."
for voice in speech parole; do
  sox "$work/$voice.wav" -r 22050 -c 1 -b 16 "$work/$voice-22050.wav"
  for beam in 1 16 64; do
    start=$(date +%s.%N)
    line=$("$encode" "$work/$voice-22050.wav" "$work/$voice.m" --beam "$beam")
    end=$(date +%s.%N)
    printf '%-7s beam %-3s %s  (%.1f s)\n' "$voice" "$beam" "${line##*, }" "$(echo "$end - $start" | bc)"
  done
done
