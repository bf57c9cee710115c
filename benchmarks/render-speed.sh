#!/usr/bin/env bash
# brimstack-render's speed on two five-minute masters beside ffmpeg only measuring them (and
# encoding one) and sox normalising one, the commands taking turns, the median of the runs: a
# benign master, which nothing limits, and a pushed one, whose Spotify delivery the true-peak
# limit holds, as a WAV, as Ogg Vorbis held after its decoder, and held after Spotify's codecs. Prints each
# command's median wall, user and system time and minor page faults, then the ratios the
# renderer is held to: ffmpeg's measuring time over a render's, and a delivery's page faults
# over the pages its input takes as floats.
# Usage: benchmarks/render-speed.sh [BUILD] [RUNS]   (BUILD defaults to build, RUNS to 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
runs=${2:-5}
render="$build/tools/render/brimstack-render"
work=$(mktemp -d /tmp/brimstack-render-speed.XXXXXX)
trap 'rm -rf "$work"' EXIT

for tool in sox /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "render speed: $tool is needed (tools/setup-deps.sh installs it)" >&2; exit 1; }
done

# Benign: pink noise with a slow tremolo under two tones, 48 kHz, 16-bit stereo.
sox -R -n -r 48000 -b 16 -c 2 "$work/noise.wav" synth 300 pinknoise tremolo 0.2 60 gain -12
sox -R -n -r 48000 -b 16 -c 2 "$work/tones.wav" synth 300 sine 220 sine 331 gain -20
sox -R -m "$work/noise.wav" "$work/tones.wav" "$work/benign.wav"
# Pushed: pink noise with a slow tremolo up to full scale, 44.1 kHz, 24-bit stereo, its true peak
# at +1 dBTP and its loudness near Spotify's: the delivery's true-peak limit binds.
sox -R -n -r 44100 -b 24 -c 2 "$work/pushed.wav" synth 300 pinknoise tremolo 0.2 40 gain -2 2> /dev/null
mkdir "$work/batch" "$work/out"
for i in $(seq -w 1 12); do ln -s "$work/benign.wav" "$work/batch/track$i.wav"; done

# Each command timed: its id, its name in the table, and its command line, in the order they run.
ids=()
declare -A names commands
timed() { ids+=("$1"); names[$1]=$2; commands[$1]=$3; }
timed plain "brimstack-render IN OUT (benign)" "'$render' '$work/benign.wav' '$work/plain.wav' --quiet"
timed spotify "brimstack-render IN OUT --for spotify (benign)" "'$render' '$work/benign.wav' '$work/spotify.wav' --for spotify --quiet"
timed pushed "brimstack-render IN OUT --for spotify (pushed)" "'$render' '$work/pushed.wav' '$work/pushed-spotify.wav' --for spotify --quiet"
timed vorbis "brimstack-render IN OUT.ogg --for spotify (pushed, held after its decoder)" "'$render' '$work/pushed.wav' '$work/pushed-spotify.ogg' --for spotify --quiet"
timed codecSafe "brimstack-render IN OUT --for spotify --codec-safe (pushed)" "'$render' '$work/pushed.wav' '$work/pushed-safe.wav' --for spotify --codec-safe --quiet"
timed batch "brimstack-render 12 files --out-dir --for spotify (benign)" "'$render' '$work'/batch/*.wav --out-dir '$work/out' --for spotify --quiet"
if command -v ffmpeg > /dev/null; then
  timed ffmpeg "ffmpeg -i IN -af ebur128=peak=true -f null - (benign, only measuring)" \
    "ffmpeg -nostdin -v error -i '$work/benign.wav' -af ebur128=peak=true -f null -"
  timed ffmpegPushed "ffmpeg -i IN -af ebur128=peak=true -f null - (pushed, only measuring)" \
    "ffmpeg -nostdin -v error -i '$work/pushed.wav' -af ebur128=peak=true -f null -"
  timed ffmpegVorbis "ffmpeg -i IN -c:a libvorbis -q:a 6 OUT.ogg (pushed, only encoding)" \
    "ffmpeg -nostdin -v error -y -i '$work/pushed.wav' -c:a libvorbis -q:a 6 '$work/ffmpeg.ogg'"
else
  echo "render speed: ffmpeg is missing, so there is nothing to hold the renderer to" >&2
fi
timed sox "sox IN OUT gain -n -1 (benign, normalising and writing)" "sox '$work/benign.wav' '$work/sox.wav' gain -n -1"

# Wall, user and system seconds and minor page faults of each run, one line per run.
declare -A runs_of
for run in $(seq 1 "$runs"); do
  for id in "${ids[@]}"; do
    /usr/bin/time -f "%e %U %S %R" -o "$work/time" sh -c "${commands[$id]} > /dev/null"
    runs_of[$id]+="$(cat "$work/time")"$'\n'
  done
done

median() { printf '%s' "${runs_of[$1]}" | awk -v f="$2" 'NF { print $f }' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
declare -A wall
echo "| command | wall | user | system | minor page faults |"
echo "|---|---|---|---|---|"
for id in "${ids[@]}"; do
  wall[$id]=$(median "$id" 1)
  printf '| `%s` | %.2f s | %.2f s | %.2f s | %d |\n' "${names[$id]}" "${wall[$id]}" "$(median "$id" 2)" "$(median "$id" 3)" "$(median "$id" 4)"
done

# The pushed master's samples as floats, in pages.
pushed_pages=$(( 300 * 44100 * 2 * 4 / $(getconf PAGESIZE) ))
echo
echo "| held to | goal | measured |"
echo "|---|---|---|"
if [ -n "${wall[ffmpeg]:-}" ]; then
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  echo "| ffmpeg measuring ÷ plain render (benign) | ≥ 1.5 | $(ratio "${wall[ffmpeg]}" "${wall[plain]}") |"
  echo "| ffmpeg measuring ÷ Spotify delivery (benign) | ≥ 1.0 | $(ratio "${wall[ffmpeg]}" "${wall[spotify]}") |"
  echo "| ffmpeg measuring ÷ Spotify delivery (pushed) | ≥ 1.0 | $(ratio "${wall[ffmpegPushed]}" "${wall[pushed]}") |"
fi
echo "| page faults ÷ input pages as floats (pushed delivery) | ≤ 3 | $(awk -v a="$(median pushed 4)" -v b="$pushed_pages" 'BEGIN { printf "%.2f", a / b }') |"
