#!/usr/bin/env bash
# brimstack-render's speed on a five-minute master beside ffmpeg only measuring it and sox
# normalising it, the commands taking turns, the median of the runs: a plain render, a
# delivery for Spotify, and twelve such files delivered at once.
# Usage: benchmarks/render-speed.sh [BUILD] [RUNS]   (BUILD defaults to build, RUNS to 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
runs=${2:-5}
render="$build/tools/render/brimstack-render"
work=$(mktemp -d /tmp/brimstack-render-speed.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Pink noise with a slow tremolo under two tones, 5 minutes, 48 kHz, 16-bit stereo.
command -v sox > /dev/null || { echo "render speed: sox is needed to make the file" >&2; exit 1; }
sox -n -r 48000 -b 16 -c 2 "$work/noise.wav" synth 300 pinknoise tremolo 0.2 60 gain -12
sox -n -r 48000 -b 16 -c 2 "$work/tones.wav" synth 300 sine 220 sine 331 gain -20
sox -m "$work/noise.wav" "$work/tones.wav" "$work/in.wav"
mkdir "$work/batch" "$work/out"
for i in $(seq -w 1 12); do ln -s "$work/in.wav" "$work/batch/track$i.wav"; done

names=("brimstack-render IN OUT" "brimstack-render IN OUT --for spotify" "brimstack-render 12 files --out-dir --for spotify")
commands=("'$render' '$work/in.wav' '$work/plain.wav' --quiet"
          "'$render' '$work/in.wav' '$work/spotify.wav' --for spotify --quiet"
          "'$render' '$work'/batch/*.wav --out-dir '$work/out' --for spotify --quiet")
if command -v ffmpeg > /dev/null; then
  names+=("ffmpeg -i IN -af ebur128=peak=true -f null - (only measuring)")
  commands+=("ffmpeg -nostdin -v error -i '$work/in.wav' -af ebur128=peak=true -f null -")
fi
names+=("sox IN OUT gain -n -1 (normalising and writing)")
commands+=("sox '$work/in.wav' '$work/sox.wav' gain -n -1")

declare -A times
for run in $(seq 1 "$runs"); do
  for i in "${!commands[@]}"; do
    start=$(date +%s%N)
    eval "${commands[$i]}" > /dev/null
    times[$i]+="$(( $(date +%s%N) - start )) "
  done
done

echo "| command | median of $runs |"
echo "|---|---|"
for i in "${!commands[@]}"; do
  median=$(echo "${times[$i]}" | tr ' ' '\n' | grep . | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1e9 }')
  echo "| \`${names[$i]}\` | $median s |"
done
