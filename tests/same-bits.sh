#!/usr/bin/env bash
# The same bits on every architecture: the demo rendered by each build's brimstack-render through
# that build's own VST3, LV2 and CLAP gives byte-identical files on the PC's SSE2 and AVX2 paths
# and on 64-bit ARM, the CLAP's the same as the VST3's, for plain limiting, a loudness and
# true-peak search with dither (pushing, and lowering for a quieter target), a rate conversion,
# a block shorter than the look-ahead window, a true-peak limit held after the platforms' codecs, and an album of the demo and a quieter copy; the
# demo delivered for Spotify as MP3, Ogg Vorbis and Opus, encoded by the libraries each build
# carries, and what the AAC check decodes it to; and the demo as MP3, Ogg Vorbis and Opus,
# decoded by them.
# Usage: tests/same-bits.sh PC_BUILD ARM_BUILD, after ./build.sh test and ./build.sh test --arch arm64.
set -euo pipefail

pc=$1
arm=$2
work=$(mktemp -d /tmp/brimstack-same-bits.XXXXXX)
trap 'rm -rf "$work"' EXIT

cases=(
  "--input-gain 9 --output-gain -1"
  "--target-lufs -14 --true-peak -1 --bits 24"
  "--rate 44100 --input-gain 6 --bits 16"
  "--block 32 --input-gain 12"
  "--for ebu-r128 --bits 16"
  "--target-lufs -10 --true-peak -1 --codec-safe"
)

"$pc/tools/render/brimstack-render" --demo "$work/demo.wav" > /dev/null
"$pc/tools/render/brimstack-render" "$work/demo.wav" "$work/quieter.wav" --output-gain -4 --quiet > /dev/null
failed=0

# One render. Under qemu (the ARM build) a render that dies by a signal is run once more:
# qemu-user's own faults with many short-lived threads kill a process now and then; a fault of
# the renderer's own comes back the second time, and the PC's sanitizer runs see it first.
run() {
  local status=0
  "$@" > /dev/null || status=$?
  if [ "$status" -ge 128 ] && [ "$emulated" = 1 ]; then
    echo "same bits: the emulated render died by signal $((status - 128)); running it once more: $*" >&2
    status=0
    "$@" > /dev/null || status=$?
  fi
  return "$status"
}

# Renders every case through the three plug-in formats of one build; the files go to DIR.
render() {
  local build=$1 dir=$2 format bundle
  mkdir -p "$dir"
  for format in VST3 LV2 CLAP; do
    bundle="$build/Brimstack_artefacts/Release/$format/Brimstack.$(echo "$format" | tr 'A-Z' 'a-z')"
    for i in "${!cases[@]}"; do
      # shellcheck disable=SC2086  # each case is a list of options
      run "$build/tools/render/brimstack-render" "$work/demo.wav" "$dir/$format-$i.wav" --plugin "$bundle" ${cases[$i]} --quiet
    done
    if [ "$format" = VST3 ]; then
      for lossy in mp3 ogg opus; do
        run "$build/tools/render/brimstack-render" "$work/demo.wav" "$dir/delivered.$lossy" --plugin "$bundle" --for spotify --quiet
      done
      run "$build/tools/render/brimstack-render" "$work/demo.wav" "$dir/aac-checked.wav" --plugin "$bundle" --for apple-music \
        --codec-safe --json "$dir/aac-checked.json" --quiet
    fi
    mkdir -p "$dir/album-$format"
    run "$build/tools/render/brimstack-render" "$work/demo.wav" "$work/quieter.wav" --out-dir "$dir/album-$format" --album \
      --for spotify --plugin "$bundle" --quiet
  done
}

# The lossy references, encoded once here, decoded and rendered by each build as floats.
references=(mp3 ogg opus)
ffmpeg -nostdin -v error -i "$work/demo.wav" -c:a libmp3lame -b:a 192k "$work/demo.mp3"
ffmpeg -nostdin -v error -i "$work/demo.wav" -c:a libvorbis "$work/demo.ogg"
ffmpeg -nostdin -v error -i "$work/demo.wav" -c:a libopus "$work/demo.opus"
decode() {
  local build=$1 dir=$2 reference
  for reference in "${references[@]}"; do
    run "$build/tools/render/brimstack-render" "$work/demo.$reference" "$dir/decoded-$reference.wav" --bits 32f --quiet
  done
}

emulated=0
render "$pc" "$work/pc"
decode "$pc" "$work/pc"
BRIMSTACK_NO_AVX2=1 render "$pc" "$work/pc-sse2"
BRIMSTACK_NO_AVX2=1 decode "$pc" "$work/pc-sse2"
emulated=1
render "$arm" "$work/arm"
decode "$arm" "$work/arm"

for file in "$work"/pc/*.wav "$work"/pc/delivered.* "$work"/pc/album-*/*.wav; do
  name=${file#"$work/pc/"}
  index=${name##*-}
  case $name in
    album-*) what="the album" ;;
    decoded-*) what="the demo as ${index%.wav}" ;;
    aac-checked.wav) what="the demo for Apple Music, checked through AAC" ;;
    delivered.*) what="the demo delivered for Spotify as ${name#delivered.}" ;;
    *) what=${cases[${index%.wav}]} ;;
  esac
  for other in pc-sse2 arm; do
    if ! cmp -s "$file" "$work/$other/$name"; then
      echo "same bits: FAILED: $name differs between the PC's default path and $other ($what)" >&2
      failed=1
    fi
  done
  case $name in
    CLAP-* | album-CLAP/*)
      if ! cmp -s "$file" "$work/pc/${name/CLAP/VST3}"; then
        echo "same bits: FAILED: $name differs from the VST3's render ($what)" >&2
        failed=1
      fi ;;
  esac
done

# The AAC check's decoded figures are the report's, not the file's: the same on each.
for other in pc-sse2 arm; do
  if [ "$(jq -c '.files[0].decoded' "$work/pc/aac-checked.json")" != "$(jq -c '.files[0].decoded' "$work/$other/aac-checked.json")" ]; then
    echo "same bits: FAILED: the AAC check decodes the demo to other figures on $other than on the PC's default path" >&2
    failed=1
  fi
done

[ "$failed" = 0 ] && echo "same bits: ${#cases[@]} cases and an album through the VST3, the LV2 and the CLAP (the VST3's bytes), the demo delivered as ${references[*]}, and ${references[*]} decoded, byte-identical on the PC (SSE2 and AVX2) and on 64-bit ARM"
exit "$failed"
