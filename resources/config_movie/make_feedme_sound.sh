#!/bin/sh
# Regenerates feedme.mp3, the trash can's munching sound (about 4 s).
# Made entirely from synthesis, nothing recorded or sampled:
#   - a "munch": brown noise, band-passed around 500 Hz, chopped by a 6 Hz
#     square wave so it chews;
#   - "bubbles": a sine rising 300 -> 900 Hz, gated by a 9 Hz square wave;
# mixed, normalised to -3 dB, faded in and out, then encoded by LAME as MPEG-2
# layer III, 22050 Hz mono at 24 kbit/s without the Xing/Info header (-t).
# Needs sox and lame. Usage: make_feedme_sound.sh [OUTPUT.mp3]
set -eu
out=${1:-$(dirname "$0")/feedme.mp3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 22050 -c 1 -b 16 "$tmp/munch.wav" synth 4 brownnoise synth 4 square amod 6 bandpass 500 300h
sox -n -r 22050 -c 1 -b 16 "$tmp/bubble.wav" synth 4 sine 300:900 synth 4 square amod 9 gain -6
sox -m "$tmp/munch.wav" "$tmp/bubble.wav" "$tmp/feedme.wav" norm -3 fade 0.05 4 0.4
lame --quiet -t -m m -b 24 --resample 22.05 "$tmp/feedme.wav" "$out"
