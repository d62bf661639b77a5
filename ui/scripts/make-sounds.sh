#!/usr/bin/env bash
# Synthesises the UI's sound cues into public/se/ (mono, 44.1 kHz, 48 kbit/s CBR MP3).
# Needs sox and lame (Debian: sox, libsox-fmt-mp3, lame). Running it again gives the same bytes:
# sox runs in repeatable mode (fixed seed for noise and dither) and lame writes no dated tags.
set -euo pipefail

for tool in sox lame; do
  command -v "$tool" >/dev/null || { echo "make-sounds: '$tool' is not installed" >&2; exit 1; }
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$here/../public/se"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

RATE=44100
# -R: repeatable (seeded) output; -D: no dither, so the 16-bit samples do not depend on a seed.
SOX=(sox -R -D)
FORMAT=(-r "$RATE" -c 1 -b 16)

# tone FILE DURATION WAVE FREQ [extra sox effects...] — one faded note.
tone() {
  local file="$1" duration="$2" wave="$3" freq="$4"
  shift 4
  "${SOX[@]}" "${FORMAT[@]}" -n "${FORMAT[@]}" "$work/$file" synth "$duration" "$wave" "$freq" "$@"
}

# silence FILE DURATION
silence() {
  "${SOX[@]}" "${FORMAT[@]}" -n "${FORMAT[@]}" "$work/$1" trim 0 "$2"
}

# finish NAME INPUT... — join, normalise to -3 dBFS, pad the tail, encode.
finish() {
  local name="$1"
  shift
  local inputs=()
  for f in "$@"; do inputs+=("$work/$f"); done
  "${SOX[@]}" "${inputs[@]}" "${FORMAT[@]}" "$work/$name.wav" gain -n -3 pad 0 0.03
  lame --quiet -m m -b 48 --cbr --resample 44.1 --noreplaygain "$work/$name.wav" "$out/$name.mp3"
}

# round_intro: a rising brass-like fanfare (G4 C5 E5, then a held G5 with a fifth under it).
tone f1.wav 0.12 sawtooth 392.00 vol 0.45 lowpass 2400 fade t 0.005 0.12 0.03 vol 0.55
tone f2.wav 0.12 sawtooth 523.25 vol 0.45 lowpass 2400 fade t 0.005 0.12 0.03 vol 0.55
tone f3.wav 0.12 sawtooth 659.25 vol 0.45 lowpass 2600 fade t 0.005 0.12 0.03 vol 0.55
"${SOX[@]}" "${FORMAT[@]}" -n "${FORMAT[@]}" "$work/f4.wav" synth 0.62 sawtooth 783.99 synth 0.62 sawtooth mix 523.25 \
  vol 0.45 lowpass 2800 tremolo 6 12 fade t 0.01 0.62 0.35 vol 0.6
finish round_intro f1.wav f2.wav f3.wav f4.wav

# count_beep: a plain 120 ms beep.
tone beep.wav 0.12 sine 880 fade h 0.004 0.12 0.02
finish count_beep beep.wav

# phase_locked: a short click followed by a low, decaying tone.
"${SOX[@]}" "${FORMAT[@]}" -n "${FORMAT[@]}" "$work/click.wav" synth 0.018 whitenoise vol 0.5 highpass 1500 fade t 0 0.018 0.015 vol 0.7
tone low.wav 0.38 sine 196 synth 0.38 sine mix 392 fade h 0.003 0.38 0.3
finish phase_locked click.wav low.wav

# count_go: a bright major chord, half a second.
"${SOX[@]}" "${FORMAT[@]}" -n "${FORMAT[@]}" "$work/go.wav" synth 0.5 square 1046.5 synth 0.5 sine mix 1318.5 synth 0.5 sine mix 1568 \
  vol 0.45 lowpass 5000 fade t 0.004 0.5 0.3
finish count_go go.wav

# match_found: a two-tone chime (C6 then G6), bell-like decay.
tone c1.wav 0.3 sine 1046.5 synth 0.3 sine mix 2093 fade h 0.003 0.3 0.26
tone c2.wav 0.5 sine 1568 synth 0.5 sine mix 3136 fade h 0.003 0.5 0.45
finish match_found c1.wav c2.wav

# cancel: a falling tone.
tone fall.wav 0.5 triangle 660-200 fade t 0.005 0.5 0.2
finish cancel fall.wav

# error: two short low buzzes.
tone b1.wav 0.16 square 110 synth 0.16 square mix 117 vol 0.45 lowpass 1800 fade t 0.005 0.16 0.02
silence gap.wav 0.06
tone b2.wav 0.16 square 110 synth 0.16 square mix 117 vol 0.45 lowpass 1800 fade t 0.005 0.16 0.04
finish error b1.wav gap.wav b2.wav

ls -l "$out"/*.mp3
