#!/usr/bin/env bash
# The package as a user meets it: lintian's judgement of the .deb, then a minimal Debian bookworm
# built with debootstrap, where apt installs the .deb with its dependencies from the mirror; the
# installed brimstack-render renders the demo through the installed VST3 and LV2, the app answers
# --help and appears in the desktop's menu, the manual page is there, and a purge leaves nothing
# of the package under /usr.
# Run after ./build.sh package, as root (debootstrap, chroot and mounts need it).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(ls "$root"/build/packages/brimstack_*_amd64.deb)
system=$(mktemp -d /tmp/brimstack-fresh-system.XXXXXX)
chmod 755 "$system"  # apt and man drop to their own users inside
lv2_uri=https://quorvane.example/plugins/brimstack

step() { echo "fresh system: $*"; }
fail() { echo "fresh system: FAILED: $*" >&2; exit 1; }

cleanup() {
  umount "$system/dev/pts" "$system/dev" "$system/proc" 2> /dev/null || true
  rm -rf --one-file-system "$system"
}
trap cleanup EXIT

step "lintian"
lintian --allow-root "$deb" | tee "$system.lintian" || true
grep -q '^E: ' "$system.lintian" && fail "lintian reports errors"
rm -f "$system.lintian"

step "no RPATH or RUNPATH in the binaries"
mkdir "$system.unpacked"
dpkg-deb -x "$deb" "$system.unpacked"
with_path=$(find "$system.unpacked" -type f \( -name '*.so' -o -perm -u+x \) -exec sh -c 'readelf -d "$1" 2> /dev/null | grep -q -E "RPATH|RUNPATH" && echo "$1"' _ {} \;)
rm -rf "$system.unpacked"
[ -z "$with_path" ] || fail "search paths in: $with_path"

step "debootstrap bookworm (minbase)"
debootstrap --variant=minbase bookworm "$system" "$("$root/tools/debian-mirror.sh")" > "$system.log" 2>&1 \
  || { tail -n 30 "$system.log"; fail "debootstrap"; }
rm -f "$system.log"
mount -t proc proc "$system/proc"
mount --bind /dev "$system/dev"
mount --bind /dev/pts "$system/dev/pts"
cp "$deb" "$system/tmp/"

inside() { chroot "$system" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

step "apt-get install ./$(basename "$deb") and man-db"
inside apt-get update -q > /dev/null
inside apt-get install -y -q --no-install-recommends man-db > /dev/null
inside sh -c "cd /tmp && apt-get install -y -q --no-install-recommends ./$(basename "$deb")" > /dev/null \
  || fail "the package did not install"

step "renders through the installed plug-ins"
inside brimstack-render --demo /tmp/demo.wav > /dev/null
inside brimstack-render /tmp/demo.wav /tmp/default.wav --input-gain 9 --output-gain -1 \
  || fail "render through the default plug-in"
inside brimstack-render /tmp/demo.wav /tmp/vst3.wav --plugin /usr/lib/vst3/Brimstack.vst3 --input-gain 9 --output-gain -1 --quiet \
  || fail "render through /usr/lib/vst3/Brimstack.vst3"
inside brimstack-render /tmp/demo.wav /tmp/lv2.wav --plugin "$lv2_uri" --input-gain 9 --output-gain -1 --quiet \
  || fail "render through the LV2 by its URI"
cmp "$system/tmp/default.wav" "$system/tmp/vst3.wav" || fail "the default plug-in is not /usr/lib/vst3/Brimstack.vst3"
cmp "$system/tmp/vst3.wav" "$system/tmp/lv2.wav" || fail "the LV2 and the VST3 rendered different audio"

step "the standalone app and its desktop entry"
inside brimstack --help | grep -q "/root/.config/Brimstack.settings" || fail "brimstack --help does not say where its settings live"
for file in /usr/share/applications/brimstack.desktop /usr/share/icons/hicolor/256x256/apps/brimstack.png; do
  [ -f "$system$file" ] || fail "no $file"
done

step "man brimstack-render, man brimstack"
inside man -w brimstack-render | grep -q '/usr/share/man/man1/brimstack-render.1.gz' || fail "no manual page for brimstack-render"
inside man -w brimstack | grep -q '/usr/share/man/man1/brimstack.1.gz' || fail "no manual page for brimstack"
inside sh -c 'man brimstack-render 2> /dev/null | grep -q "render audio files through the Brimstack"' || fail "the manual page does not read"

step "apt-get purge brimstack"
inside dpkg -L brimstack > "$system.files"
inside apt-get purge -y -q brimstack > /dev/null
left=$(while read -r path; do [ -e "$system$path" ] && [ ! -d "$system$path" ] && echo "$path"; done < "$system.files" || true)
left+=$(find "$system/usr" -iname '*brimstack*' -printf '\n/usr/%P')
rm -f "$system.files"
[ -z "$left" ] || fail "left behind under /usr:$left"

step "passed"
