#!/usr/bin/env bash
# The project's two jobs on a fresh Debian bookworm machine:
#   ./build.sh install   set up, build, and install the plug-in into ~/.vst3, ~/.lv2 and ~/.clap,
#                        and the standalone app into ~/.local
#   ./build.sh test      set up, build, and run the whole test suite, then the VST3 validator
#                        and pluginval on the bundles where ../shared/tools has them
#   ./build.sh package   set up, build, and make build/packages/brimstack_2.0.0_amd64.deb and
#                        the portable build/packages/brimstack-2.0.0-linux-x86_64.tar.xz
#   ./build.sh sanitize  the tests again under AddressSanitizer + UndefinedBehaviorSanitizer (with
#                        a short run of each fuzzer) and the threading tests under
#                        ThreadSanitizer, all built with clang; CI runs it after the test suite
#   ./build.sh test --arch arm64, ./build.sh package --arch arm64
#                        the same for 64-bit ARM, cross-built into build-arm64: the tests that
#                        hold the engine's bits and the shipped binaries run under qemu, and
#                        the demo renders byte for byte as on the PC (after ./build.sh test);
#                        the packages are brimstack_2.0.0_arm64.deb and ...-linux-aarch64.tar.xz
set -euo pipefail

root=$(cd "$(dirname "$0")" && pwd)
build="$root/build"
jobs=$(nproc)
threading_tests='HostBehaviour|Editor.ComesAndGoesWhileAudioRuns|RenderBatch|TruePeakMeter|Clap.TheAudioAndMainThreadsShareTheKnobs|Clap.InstancesComeAndGoOnTwoThreadsAtOnce'
# Under emulation a test runs 10 to 30 times slower: the engine against the plain implementation,
# the plug-ins through their formats, and what the binaries offer and ask of the system.
arm64_tests='^(Engine|ShippedBinaries|Vst3Factory|Lv2|Clap)'

command=${1:-install}
arch=
cross=()
if [ $# -ge 2 ]; then
  if [ "$2" != --arch ] || [ "${3:-}" != arm64 ] || { [ "$command" != test ] && [ "$command" != package ]; }; then
    echo "usage: $0 test|package --arch arm64" >&2
    exit 2
  fi
  arch=arm64
  build="$root/build-arm64"
  cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake")
fi

"$root/tools/setup-deps.sh" $arch

configure() {
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${cross[@]}" "$@" > "$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; exit 1; }
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/ubsan.supp"
# tests/tsan.supp says why two report classes of ThreadSanitizer are off.
export TSAN_OPTIONS="halt_on_error=1 report_destroy_locked=0 detect_deadlocks=0 suppressions=$root/tests/tsan.supp"

case "$command" in
  install)
    configure "$build" -DBUILD_TESTING=OFF
    cmake --build "$build" --target Brimstack_VST3 Brimstack_LV2 Brimstack_CLAP Brimstack_Standalone brimstack-render -j "$jobs"
    artefacts="$build/Brimstack_artefacts/Release"
    mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.clap"
    rm -rf "$HOME/.vst3/Brimstack.vst3" "$HOME/.lv2/Brimstack.lv2"
    cp -r "$artefacts/VST3/Brimstack.vst3" "$HOME/.vst3/"
    cp -r "$artefacts/LV2/Brimstack.lv2" "$HOME/.lv2/"
    install -m 755 "$artefacts/CLAP/Brimstack.clap" "$HOME/.clap/Brimstack.clap"
    install -D "$artefacts/Standalone/brimstack" "$HOME/.local/bin/brimstack"
    install -D -m 644 "$root/packaging/brimstack.desktop" "$HOME/.local/share/applications/brimstack.desktop"
    install -D -m 644 "$root/resources/brimstack.png" "$HOME/.local/share/icons/hicolor/256x256/apps/brimstack.png"

    # The demo signal through the freshly built VST3, pushed 9 dB into the limiter.
    render="$build/tools/render/brimstack-render"
    demo="$build/demo"
    mkdir -p "$demo"
    "$render" --demo "$demo/demo.wav" > /dev/null
    echo
    "$render" "$demo/demo.wav" "$demo/demo-limited.wav" --plugin "$artefacts/VST3/Brimstack.vst3" \
      --input-gain 9 --plot "$demo/demo.png"
    echo
    echo "Installed $HOME/.vst3/Brimstack.vst3, $HOME/.lv2/Brimstack.lv2 and $HOME/.clap/Brimstack.clap, and the app $HOME/.local/bin/brimstack"
    echo "Demo: $demo/demo.wav rendered to $demo/demo-limited.wav; plot in $demo/demo.png"
    echo "Rescan plug-ins in your DAW and insert Brimstack (by Quorvane) on a mono or stereo track or bus."
    ;;
  test)
    configure "$build" -DBUILD_TESTING=ON
    cmake --build "$build" -j "$jobs"
    if [ -z "$arch" ]; then
      ctest --test-dir "$build" --output-on-failure -j "$jobs"
      "$root/tests/validators.sh" "$build"
    else
      ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "$arm64_tests"
      "$root/tests/same-bits.sh" "$root/build" "$build"
    fi
    ;;
  package)
    # Keeps the build tree's testing switch, so that a package after the tests rebuilds nothing.
    configure "$build"
    cmake --build "$build" --target Brimstack_VST3 Brimstack_LV2 Brimstack_CLAP Brimstack_Standalone brimstack-render brimstack-package-texts -j "$jobs"
    (cd "$build" && cpack -G DEB > packages.log 2>&1) || { cat "$build/packages.log"; exit 1; }
    ls "$build"/packages/brimstack_*.deb
    "$root/packaging/tarball.sh" "$build"
    ;;
  sanitize)
    clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=ON)
    configure "$root/build-asan" "${clang[@]}" -DBRIMSTACK_SANITIZER=address,undefined
    cmake --build "$root/build-asan" --target BrimstackTests StateChunkFuzzer SettingsFileFuzzer AudioFileFuzzer -j "$jobs"
    # Each fuzzer briefly from its seeds; a hang fails the run within seconds (-timeout). State
    # chunks may grow to megabytes, where a cost that grows faster than the size shows.
    for fuzz in "StateChunkFuzzer state-chunk.dict corpus -max_len=4194304" \
                "SettingsFileFuzzer settings-file.dict settings-corpus" \
                "AudioFileFuzzer audio-file.dict audio-corpus"; do
      read -r target dict seeds options <<< "$fuzz"
      "$root/build-asan/tools/fuzz/$target" -max_total_time=30 -timeout=5 -print_final_stats=1 $options \
        -dict="$root/tools/fuzz/$dict" "$(mktemp -d)" "$root/tools/fuzz/$seeds"
    done
    # Lv2.AudioMatchesTheVst3FromTheFirstSample passes under ASan, but in a fresh build tree
    # LeakSanitizer's own tracer then crashes at the process's exit in two runs out of three
    # ("Tracer caught signal 11"); not yet understood, so it runs in the plain build only.
    # The renderer's two tables of whole deliveries (every preset on four masters, the true
    # peak of six kinds of material) take four minutes each under ASan and go through no code
    # that the smaller renderer tests do not: they run in the plain build only. lv2file, not
    # built with the sanitizers, cannot load a bundle that is. The names test starts some fifty
    # renderers, each ending under LeakSanitizer, whose tracer crash above then fails it at times
    # ("Tracer caught signal 11"); the folder listing it goes through runs here in the batch tests.
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" \
      -E '^(Lv2\.AudioMatchesTheVst3FromTheFirstSample|HeadlessHosts\..*|RenderLoudness\.EveryDeliveryTargetMeetsAnyMasterPushingOrLowering|RenderLoudness\.HoldsATruePeakLimitUnderAFineMeterLoweringTheOutputGainNoFurtherThanNeeded|RenderNames\..*)$'

    configure "$root/build-tsan" "${clang[@]}" -DBRIMSTACK_SANITIZER=thread
    cmake --build "$root/build-tsan" --target BrimstackTests -j "$jobs"
    ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R "$threading_tests"
    ;;
  *)
    echo "usage: $0 [install|test|package|sanitize]" >&2
    exit 2
    ;;
esac
