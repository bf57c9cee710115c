#!/usr/bin/env bash
# The engine's instructions per stereo frame on the PC's baseline (SSE2) path and on 64-bit ARM
# (NEON), counted by qemu, which traces every instruction it runs (-singlestep -d exec): two
# lengths with the engine, two without, the difference over the frames between them. Both are
# built with the flags the plug-in uses. These are counts, not speeds: a real ARM core has to
# be timed on real hardware. Needs tools/setup-deps.sh arm64.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++17 -O3 -ffp-contract=off -Wno-psabi -I"$root/source" "$root/benchmarks/EngineInstructions.cpp")
g++ "${flags[@]}" -o "$work/x86_64"
aarch64-linux-gnu-g++ "${flags[@]}" -o "$work/aarch64"

traced() {
  local emulator=$1; shift
  "$emulator" -singlestep -d exec,nochain -D "$work/log" "$@" > /dev/null
  grep -c '^Trace' "$work/log"
}

frames=8192
printf '%-8s %6s %6s %8s\n' machine rate block "per frame"
for rate in 48000 96000; do
  for block in 32 512; do
    blocks=$((frames / block))
    for machine in x86_64 aarch64; do
      emulator=qemu-$machine-static
      with=$(( $(traced "$emulator" "$work/$machine" $((2 * blocks)) "$block" "$rate") - $(traced "$emulator" "$work/$machine" "$blocks" "$block" "$rate") ))
      without=$(( $(traced "$emulator" "$work/$machine" $((2 * blocks)) "$block" "$rate" -) - $(traced "$emulator" "$work/$machine" "$blocks" "$block" "$rate" -) ))
      printf '%-8s %6s %6s %8s\n' "$machine" "$rate" "$block" $(((with - without) / frames))
    done
  done
done
