#!/usr/bin/env bash
# Installs what a fresh Debian machine (bookworm or trixie) lacks to build and test Brimstack:
# the build packages, the libraries the binaries carry (tools/build-libraries.sh), and JUCE 8.0.6
# from Debian's source package (unpacked into .deps/, with the patches in tools/juce-patches
# applied). Idempotent: a second run only checks and returns;
# a changed set of patches unpacks JUCE afresh.
#   tools/setup-deps.sh [arm64]   arm64: also what a build for 64-bit ARM needs (see arm64_setup)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
juce_dir="$deps/juce-8.0.6"
juce_version="8.0.6+ds-2"
juce_orig_sha256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"

packages=(
  cmake g++ make pkgconf ccache dpkg-dev patch xz-utils
  # FAAD2's source release comes without its configure script.
  autoconf automake libtool
  libasound2-dev libx11-dev libxext-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libjack-jackd2-dev fonts-dejavu-core
  # JUCE's build helper (juceaide), compiled when CMake configures and never shipped, links the
  # system's own libraries.
  zlib1g-dev libpng-dev libjpeg-dev libfreetype-dev libfontconfig-dev
  libgtest-dev libbenchmark-dev clang debootstrap lintian xvfb jackd2 xdotool
  # The side-by-side benchmark hosts the LV2 builds and peers through lilv.
  liblilv-dev
  # The tests read every kind of file the renderer writes with other programs' readers, and
  # hold its codec-safe deliveries to other programs' encoders and decoders.
  sox libsox-fmt-mp3 ffmpeg sndfile-programs opus-tools vorbis-tools lame mpg123
  # The LV2 bundle is checked with the LV2 tools: its Turtle, and its audio in a file processor.
  lv2-dev sordi lv2file
  # ... and played in the LV2 hosts users run: PipeWire's filter-chain (with WirePlumber, which
  # needs a D-Bus session bus, to link its streams), Audacity, jalv, and Ardour, which plays the
  # VST3 too.
  pipewire pipewire-bin wireplumber dbus audacity ardour jalv
  # The packages' metainfo and desktop entry are checked as software centres read them.
  appstream desktop-file-utils
  # The CLAP plug-in is built against the CLAP headers Debian ships with DPF, and played in a
  # real CLAP host (Qtractor; the tests preload a stand-in for its ALSA sequencer).
  dpf-source qtractor
  # The render-speed benchmark reads each command's user and system time and page faults.
  time
  # A catalogue runs on a one-node Slurm in the tests, and its reports are merged with jq.
  slurmctld slurmd slurm-client munge jq
)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_if_needed apt-get update -q
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# For 64-bit ARM: Debian's cross compilers, the arm64 libraries the binaries and tests link
# (installed beside the PC's by dpkg's multiarch), the carried libraries built for it, and qemu
# registered with the kernel for aarch64 programs, as systemd does at boot where it runs, so
# that the tests and the programs they start run as if native.
arm64_setup() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    sudo_if_needed dpkg --add-architecture arm64
    sudo_if_needed apt-get update -q
  fi
  install_missing crossbuild-essential-arm64 qemu-user-static libstdc++6:arm64 libasound2-dev:arm64 libgtest-dev:arm64
  local binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/qemu-aarch64" ]; then
    [ -e "$binfmt/register" ] || sudo_if_needed mount -t binfmt_misc binfmt_misc "$binfmt"
    sudo_if_needed sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf > $binfmt/register"
  fi
  "$root/tools/build-libraries.sh" arm64
}

install_missing "${packages[@]}"
# The sanitizers' runtime is named after the clang that the release installs (14 on Debian 12,
# 19 on Debian 13).
install_missing "libclang-rt-$(clang -dumpversion | cut -d . -f 1)-dev"

"$root/tools/build-libraries.sh"
if [ "${1:-}" = arm64 ]; then arm64_setup; fi

patches=("$root"/tools/juce-patches/*.patch)
patch_stamp=$(cat "${patches[@]}" | sha256sum | cut -d ' ' -f 1)
[ -f "$juce_dir/CMakeLists.txt" ] && [ "$(cat "$juce_dir/.brimstack-patches" 2>/dev/null)" = "$patch_stamp" ] && exit 0

mkdir -p "$deps/src"
cd "$deps/src"

if ! ls juce_8.0.6*.dsc > /dev/null 2>&1; then
  echo "setup: fetching JUCE $juce_version source"
  "$root/tools/debian-source.sh" trixie "juce=$juce_version" || "$root/tools/debian-source.sh" trixie juce
fi

orig=$(ls juce_8.0.6*.orig.tar.* | head -n 1)
echo "$juce_orig_sha256  $orig" | sha256sum -c --quiet - \
  || { echo "setup: $orig does not match the pinned JUCE 8.0.6 checksum" >&2; exit 1; }
dsc=$(ls juce_8.0.6*.dsc | sort -V | tail -n 1)
rm -rf "$juce_dir"
dpkg-source --no-check -x "$dsc" "$juce_dir" > /dev/null
for p in "${patches[@]}"; do
  patch -d "$juce_dir" -p1 --quiet --forward < "$p"
done
echo "$patch_stamp" > "$juce_dir/.brimstack-patches"
echo "setup: JUCE unpacked into $juce_dir with ${#patches[@]} patches of ours"
