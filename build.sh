#!/usr/bin/env bash
# The project's two jobs on a fresh Debian bookworm machine:
#   ./build.sh install   set up, build, and install the plug-in into ~/.vst3
#   ./build.sh test      set up, build, and run the whole test suite
set -euo pipefail

root=$(cd "$(dirname "$0")" && pwd)
build="$root/build"
jobs=$(nproc)

"$root/tools/setup-deps.sh"

configure() {
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
}

case "${1:-install}" in
  install)
    configure -DBUILD_TESTING=OFF
    cmake --build "$build" --target Brimstack_VST3 -j "$jobs"
    bundle="$build/Brimstack_artefacts/Release/VST3/Brimstack.vst3"
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/Brimstack.vst3"
    cp -r "$bundle" "$HOME/.vst3/"
    echo
    echo "Installed $HOME/.vst3/Brimstack.vst3"
    echo "Rescan plug-ins in your DAW and insert Brimstack (by Quorvane) on a mono or stereo track or bus."
    ;;
  test)
    configure -DBUILD_TESTING=ON
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: $0 [install|test]" >&2
    exit 2
    ;;
esac
