#!/usr/bin/env bash
# How well brimstack-render's --codec-safe promise holds on fresh masters when other programs
# encode and decode its deliveries: makes seeded masters of three kinds (pushed pink noise under
# a fast deep tremolo, hard-clipped squares, and drums with chords mastered into clipping),
# delivers each for every codec-safe target (spotify, youtube, podcast, apple-music and a bare
# --target-lufs -11 --true-peak -1), encodes each delivery with ffmpeg's and the reference
# encoders at the platform's bitrates, decodes each encode with ffmpeg and a second decoder, and
# reads the decoded true peak with sox at 16 times the rate. Prints one row per target, encoder
# and decoder: the worst and median overshoot over the limit, whether it held (worst at most
# 0.1 dB over), and the renderer's mean codec rounds and time per delivery.
# Usage: benchmarks/codec-promise.sh [--masters N] [--seed N] [--check] [--jobs N]
#                                    [--render PATH] [--plugin PATH]
#   --masters  masters of each kind (default 10)      --seed  repeats a run (default: random)
#   --check    exit 1 if a held row overshoots, or a delivery fails but by exit 6 (target out of
#              reach under the limit); for CI, e.g. --masters 2 --seed 7 --check
#   --jobs     deliveries at a time (default nproc)   --render, --plugin  default: the build's
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
masters=10
seed=$(( $(od -An -N2 -tu2 /dev/urandom) ))
check=no
jobs=$(nproc)
render="$root/build/tools/render/brimstack-render"
plugin="$root/build/Brimstack_artefacts/Release/VST3/Brimstack.vst3"
while [ $# -gt 0 ]; do
  case $1 in
    --masters) masters=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --check) check=yes; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    --render) render=$2; shift 2 ;;
    --plugin) plugin=$2; shift 2 ;;
    *) sed -n '/^# Usage/,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

for tool in ffmpeg sox opusenc opusdec oggdec lame mpg123 jq /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "codec promise: $tool is needed" >&2; exit 1; }
done
encoders=$(ffmpeg -hide_banner -encoders 2> /dev/null)
for encoder in libvorbis libopus libmp3lame; do
  grep -q " $encoder " <<< "$encoders" || { echo "codec promise: ffmpeg lacks $encoder" >&2; exit 1; }
done

work=$(mktemp -d /tmp/brimstack-codec-promise.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Copies, so that a rebuild during the run does not change what is measured.
cp "$render" "$work/brimstack-render"
cp -r "$plugin" "$work/Brimstack.vst3"
mkdir "$work/masters" "$work/results"
export work

# Each master's parameters come from its seed: bash's RANDOM for the pitches, tempi and levels,
# ffmpeg's anoisesrc for the noise (sox's noise has no seed but a fixed one). Each writes floats
# below full scale, and sox then sets the sample peak, clipping what goes over (without dither,
# so that a seed gives the same bits).
# (Draws from RANDOM stay out of $(...), whose subshell would not move the parent's on.)
finish() { sox -D -V1 "$1" -b 24 "$2" gain -n "$3"; rm "$1"; }

# Pushed noise: decorrelated pink noise in each channel under a 2 to 11 Hz tremolo 80 to 97%
# deep, its sample peak from -1 to +1 dBFS. (The renderer pushes all three kinds into the limiter
# as far as the targets' loudness asks.)
make_noise() {
  RANDOM=$1
  local d=$(( 20 + RANDOM % 11 ))
  ffmpeg -nostdin -v error -filter_complex "anoisesrc=color=pink:seed=$(( 2 * $1 )):r=44100:d=${d}[l];
    anoisesrc=color=pink:seed=$(( 2 * $1 + 1 )):r=44100:d=${d}[r];
    [l][r]amerge=inputs=2,tremolo=f=$(( 2 + RANDOM % 10 )):d=0.$(( 80 + RANDOM % 18 ))" \
    -c:a pcm_f32le "$2.f32.wav"
  finish "$2.f32.wav" "$2" "$(( RANDOM % 3 - 1 ))"
}

# Hard-clipped squares: notes of 0.15 to 0.6 s, each three squares at random semitones from
# 41 Hz to 1.3 kHz at unequal levels (swapped between the channels), struck 3 to 12 dB into
# clipping and decaying (at 20 to 45 per second) so that the loudness leaves the limit to bind.
make_squares() {
  RANDOM=$1
  local d=$(( 20 + RANDOM % 11 ))
  local graph="" labels="" n=0 length=0 note s1 s2 s3 drive f1 f2 f3 gain
  while [ "$length" -lt $(( d * 1000 )) ]; do
    note=$(( 150 + RANDOM % 451 )) s1=$(( RANDOM % 60 )) s2=$(( RANDOM % 60 )) s3=$(( RANDOM % 60 )) drive=$(( 3 + RANDOM % 10 ))
    read -r f1 f2 f3 gain < <(awk -v a="$s1" -v b="$s2" -v c="$s3" -v g="$drive" \
      'BEGIN { print 41.2 * 2 ^ (a / 12), 41.2 * 2 ^ (b / 12), 41.2 * 2 ^ (c / 12), 10 ^ (g / 20) / 2 }')
    local v1="sgn(sin(2*PI*$f1*t))" v2="sgn(sin(2*PI*$f2*t))" v3="sgn(sin(2*PI*$f3*t))" decay="exp(-$(( 20 + RANDOM % 26 ))*t)"
    graph+="aevalsrc='clip($gain*$decay*($v1+0.6*$v2+0.35*$v3),-1,1)|clip($gain*$decay*($v1+0.35*$v2+0.6*$v3),-1,1)':s=44100:d=${note}ms[n$n];"
    labels+="[n$n]"
    n=$(( n + 1 )); length=$(( length + note ))
  done
  ffmpeg -nostdin -v error -filter_complex "${graph}${labels}concat=n=$n:v=0:a=1" -c:a pcm_f32le "$2.f32.wav"
  finish "$2.f32.wav" "$2" 0
}

# Drums and chords at 90 to 149 bpm: a kick on every beat (a sine falling from 150 to 50 Hz), a
# snare on two and four (band-passed noise and a 190 Hz sine), closed hats on the eighths
# (high-passed noise), and a chord a bar from four, each four saws (root, third, fifth, octave)
# detuned between the channels and low-passed at 3 to 7 kHz; mastered 0 to 3 dB into clipping.
make_music() {
  RANDOM=$1
  local d=$(( 20 + RANDOM % 11 )) bpm=$(( 90 + RANDOM % 60 ))
  local beat; beat=$(awk -v b="$bpm" 'BEGIN { print 60 / b }')
  # Four chords of four voices, in semitones over 110 Hz; ld(1) picks the bar's chord.
  local voices=() root third
  for _ in 0 1 2 3; do
    root=$(( RANDOM % 12 )); third=$(( 3 + RANDOM % 2 ))
    voices+=("$root" "$(( root + third ))" "$(( root + 7 ))" "$(( root + 12 ))")
  done
  local chords="st(1,mod(floor(t/(4*$beat)),4));0" v
  for v in 0 1 2 3; do
    local f="if(eq(ld(1),0),${voices[v]},if(eq(ld(1),1),${voices[v + 4]},if(eq(ld(1),2),${voices[v + 8]},${voices[v + 12]})))"
    chords+="+0.035*(2*mod(t*110*pow(2,($f)/12)*DETUNE,1)-1)"
  done
  local tone="st(0,mod(t,$beat));st(2,mod(t-$beat,2*$beat))"
  tone+=";0.4*exp(-8*ld(0))*sin(2*PI*(50*ld(0)+100*(1-exp(-30*ld(0)))/30))"
  tone+="+0.1*exp(-25*ld(2))*sin(2*PI*190*ld(2))"
  local snare="0.25*exp(-18*mod(t-$beat,2*$beat))" hats="0.1*exp(-60*mod(t,$beat/2))"
  ffmpeg -nostdin -v error -filter_complex "
    aevalsrc='$tone':s=44100:d=$d,aformat=channel_layouts=stereo[drums];
    aevalsrc='${chords//DETUNE/1}|${chords//DETUNE/1.003}':s=44100:d=$d,lowpass=f=$(( 3000 + RANDOM % 4000 ))[chords];
    anoisesrc=color=white:seed=$(( 2 * $1 )):r=44100:d=$d,bandpass=f=1800:w=1500,aformat=channel_layouts=stereo[sn];
    aevalsrc='$snare|$snare':s=44100:d=${d}[se];
    anoisesrc=color=white:seed=$(( 2 * $1 + 1 )):r=44100:d=$d,highpass=f=7000,aformat=channel_layouts=stereo[hn];
    aevalsrc='$hats|$hats':s=44100:d=${d}[he];
    [sn][se]amultiply[snare]; [hn][he]amultiply[hats];
    [drums][chords][snare][hats]amix=inputs=4:normalize=0" -c:a pcm_f32le "$2.f32.wav"
  finish "$2.f32.wav" "$2" "$(( RANDOM % 4 ))"
}
export -f finish make_noise make_squares make_music

kinds=(noise squares music)
seeds=()
for kind in "${!kinds[@]}"; do
  for i in $(seq 0 $(( masters - 1 ))); do
    s=$(( seed + kind * masters + i ))
    seeds+=("$s")
    echo "make_${kinds[kind]} $s $work/masters/${kinds[kind]}-$s.wav"
  done
done > "$work/make"
echo "seed $seed (--seed $seed repeats this run): masters' seeds ${seeds[*]}"
xargs -P "$jobs" -L 1 bash -c 'set -euo pipefail; "$@"' _ < "$work/make"

# The independent encoders and decoders, by name. Each decoder writes floats, except oggdec,
# which writes 16-bit samples only (so it clips what decodes above full scale).
encode() {
  case $1 in
    vorbis-160) ffmpeg -nostdin -v error -i "$2" -c:a libvorbis -b:a 160k "$3.ogg" ;;
    vorbis-320) ffmpeg -nostdin -v error -i "$2" -c:a libvorbis -b:a 320k "$3.ogg" ;;
    libopus) ffmpeg -nostdin -v error -i "$2" -c:a libopus -b:a 128k "$3.opus" ;;
    opusenc) opusenc --quiet --bitrate 128 "$2" "$3.opus" ;;
    libmp3lame) ffmpeg -nostdin -v error -i "$2" -c:a libmp3lame -b:a 128k "$3.mp3" ;;
    lame) lame --quiet -b 128 "$2" "$3.mp3" ;;
    aac) ffmpeg -nostdin -v error -i "$2" -c:a aac -b:a 256k "$3.m4a" ;;
  esac
}
decoders() {
  case $1 in
    *.ogg) echo ffmpeg oggdec ;;
    *.opus) echo ffmpeg opusdec ;;
    *.mp3) echo ffmpeg mpg123 ;;
    *.m4a) echo ffmpeg ;;
  esac
}
decode() {
  case $1 in
    ffmpeg) ffmpeg -nostdin -v error -i "$2" -c:a pcm_f32le "$3" ;;
    oggdec) oggdec --quiet -o "$3" "$2" ;;
    # At Opus's own rate, not resampled back to the input's.
    opusdec) opusdec --quiet --float --rate 48000 "$2" "$3" ;;
    mpg123) mpg123 --quiet -e f32 -w "$3" "$2" ;;
  esac
}
# The true peak in dBTP: sox's very high quality linear-phase resampler at 16 times the rate, then
# its sample peak. sox clips what it reads at full scale, so ffmpeg first lowers the decode by
# 12.04 dB, exactly (a factor of 1/4 in floats), and the reading adds it back.
true_peak() {
  local rate; rate=$(sox --i -r "$1" 2> /dev/null)
  ffmpeg -nostdin -v error -i "$1" -af volume=0.25 -f f32le - |
    sox -t f32 -r "$rate" -c "$(sox --i -c "$1" 2> /dev/null)" - -n rate -v $(( 16 * rate )) stats 2>&1 |
    awk '/^Pk lev dB/ { printf "%.3f\n", $4 + 20 * log(4) / log(10) }'
}

# One delivery: renders MASTER for TARGET, then writes to results/ a line of the render's
# wall and CPU seconds and codec rounds (or its exit status, if it failed), and one line per
# encoder and decoder of the decoded true peak's overshoot over the delivery's limit.
deliver() {
  local master=$1 target=$2
  local dir; dir=$(mktemp -d "$work/delivery.XXXXXX")
  local out; out="$work/results/$target-$(basename "$master" .wav)"
  local options=(--for "$target") encoders
  case $target in
    spotify) encoders=(vorbis-160 vorbis-320) ;;
    youtube) encoders=(libopus opusenc) ;;
    podcast) encoders=(libmp3lame lame) ;;
    apple-music) encoders=(aac) ;;
    bare) options=(--target-lufs -11 --true-peak -1); encoders=(vorbis-160 vorbis-320 libopus opusenc libmp3lame lame) ;;
  esac
  local rc=0
  /usr/bin/time -f "%e %U %S" -o "$dir/time" "$work/brimstack-render" "$master" "$dir/delivery.wav" \
    --plugin "$work/Brimstack.vst3" "${options[@]}" --codec-safe --json "$dir/report.json" --quiet || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "failed $target $rc $(basename "$master")" > "$out"
    rm -rf "$dir"
    return
  fi
  local limit; limit=$(jq '.files[0].truePeakLimitDbtp' "$dir/report.json")
  {
    echo "render $target $(awk '{ print $1, $2 + $3 }' "$dir/time") $(jq '.files[0].codecRounds' "$dir/report.json")"
    # Apple's encoder is not to be had: the renderer's own stand-in, beside ffmpeg's AAC.
    if [ "$target" = apple-music ]; then
      jq -r --argjson limit "$limit" --arg master "$(basename "$master" .wav)" '.files[0].decoded[] | select(.codec | test("AAC"))
        | "row apple-music renderer-vo-aacenc renderer-faad2 \(.truePeakDbtp - $limit) \($master)"' "$dir/report.json"
    fi
    local encoder encoded decoder
    for encoder in "${encoders[@]}"; do
      encode "$encoder" "$dir/delivery.wav" "$dir/$encoder"
      encoded=$(ls "$dir/$encoder".*)
      for decoder in $(decoders "$encoded"); do
        decode "$decoder" "$encoded" "$dir/decoded.wav"
        echo "row $target $encoder $decoder $(awk -v p="$(true_peak "$dir/decoded.wav")" -v l="$limit" 'BEGIN { print p - l }') $(basename "$master" .wav)"
        rm "$dir/decoded.wav"
      done
    done
  } > "$out"
  rm -rf "$dir"
}
export -f encode decoders decode true_peak deliver

targets=(spotify youtube podcast apple-music bare)
start=$(date +%s.%N)
for target in "${targets[@]}"; do
  for master in "$work"/masters/*.wav; do echo "$master $target"; done
done |
  # A job's errors are shown only if it fails, which stops the run.
  xargs -P "$jobs" -L 1 bash -c 'set -euo pipefail; deliver "$@" 2> "$work/$$.log" || { cat "$work/$$.log" >&2; exit 255; }; rm "$work/$$.log"' _
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')

# The table: rows in the order of the targets, encoders and decoders as they were run.
cat "$work"/results/* > "$work/all"
echo
echo "| target | encoder | decoder | masters | worst overshoot (on) | median overshoot | held | mean codec rounds | mean time per delivery |"
echo "|---|---|---|---|---|---|---|---|---|"
broken=0
for target in "${targets[@]}"; do
  rounds=$(awk -v t="$target" '$1 == "render" && $2 == t { s += $5; n++ } END { if (n) printf "%.2f", s / n }' "$work/all")
  wall=$(awk -v t="$target" '$1 == "render" && $2 == t { s += $3; n++ } END { if (n) printf "%.2f s", s / n }' "$work/all")
  for pair in $(awk -v t="$target" '$1 == "row" && $2 == t && !seen[$3 " " $4]++ { print $3 "/" $4 }' "$work/all"); do
    encoder=${pair%/*} decoder=${pair#*/}
    awk -v t="$target" -v e="$encoder" -v d="$decoder" '$1 == "row" && $2 == t && $3 == e && $4 == d { print $5, $6 }' "$work/all" |
      sort -g > "$work/overshoots"
    read -r n worst on median < <(awk '{ a[NR] = $1; m = $2 } END { printf "%d %.2f %s %.2f\n", NR, a[NR], m, (a[int((NR + 1) / 2)] + a[int(NR / 2) + 1]) / 2 }' "$work/overshoots")
    if [ "$target" = apple-music ]; then
      held="not held (no Apple encoder here)"
    elif awk -v w="$worst" 'BEGIN { exit !(w <= 0.1) }'; then
      held=yes
    else
      held=NO; broken=$(( broken + 1 ))
    fi
    printf '| %s | %s | %s | %d | %+.2f dB (%s) | %+.2f dB | %s | %s | %s |\n' "$target" "$encoder" "$decoder" "$n" "$worst" "$on" "$median" "$held" "$rounds" "$wall"
  done
done

echo
for target in "${targets[@]}"; do
  awk -v t="$target" -v jobs="$jobs" '$1 == "render" && $2 == t { n++; w += $3; c += $4 } $1 == "failed" && $2 == t { f = f ", " $4 " exit " $3 }
    END { printf "%s: %d delivered, %.2f s wall and %.2f s CPU each (mean, %d at a time)%s\n", t, n, n ? w / n : 0, n ? c / n : 0, jobs,
          f ? "; not delivered" f : "" }' "$work/all"
done
printf 'all %d deliveries: %.0f s wall, %d at a time\n' "$(( ${#targets[@]} * 3 * masters ))" "$elapsed" "$jobs"

# Exit 6 (the target's loudness cannot be reached under the limit) keeps the promise; any other
# failure does not.
failed=$(awk '$1 == "failed" && $3 != 6' "$work/all" | wc -l)
if [ "$check" = yes ] && [ $(( broken + failed )) -gt 0 ]; then
  echo "codec promise: $broken rows over the limit by more than 0.1 dB, $failed deliveries failed otherwise than by exit 6" >&2
  exit 1
fi
