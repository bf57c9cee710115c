#!/usr/bin/env bash
# The packages as users meet them, on minimal Debian systems built with debootstrap:
#  - the binaries both packages ship: only the libraries every Linux has, glibc 2.34 at most,
#    exactly the plug-in formats' entry points, no search paths (the ShippedBinaries tests);
#  - lintian's judgement of the .deb; appstreamcli's and desktop-file-validate's of the
#    metainfo and the desktop entry both packages carry;
#  - the tarball on a fresh Debian trixie, where none of the libraries the .deb ever depended on
#    is installed: install.sh as an ordinary user, then with --system as root; each time the
#    installed brimstack-render renders the demo through the installed VST3, LV2 and CLAP exactly as
#    the build tree does, and --uninstall leaves the folders as they were; and install.sh that
#    fails (a folder it cannot write, a full disk) or is interrupted (SIGINT) leaves nothing or
#    the earlier copy whole;
#  - the .deb on that system and on a fresh bookworm: apt installs it with its dependencies,
#    it renders through the installed plug-ins, the app answers --help and is in the menu, the
#    manual pages read, and a purge leaves nothing of it under /usr.
# Run after ./build.sh test and ./build.sh package, as root (debootstrap, chroot and mounts).
#   tests/fresh-system.sh --arch arm64   the same for the arm64 packages (after ./build.sh test
#                                        and package --arch arm64), on an arm64 trixie that runs
#                                        under qemu; the bookworm round is left out there, as
#                                        every step takes ten times as long
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
debian_arch=amd64
machine=x86_64
releases_for_deb=(trixie bookworm)
if [ "${1:-}" = --arch ] && [ "${2:-}" = arm64 ]; then
  build="$root/build-arm64"
  debian_arch=arm64
  machine=aarch64
  releases_for_deb=(trixie)
fi
deb=$(ls "$build"/packages/brimstack_*_"$debian_arch".deb)
tarball=$(ls "$build"/packages/brimstack-*-linux-"$machine".tar.xz)
unpacked=$(basename "$tarball" .tar.xz)
mirror=$("$root/tools/debian-mirror.sh")
work=$(mktemp -d /tmp/brimstack-fresh-system.XXXXXX)
lv2_uri=https://quorvane.example/plugins/brimstack
render_options=(--input-gain 9 --output-gain -1 --quiet)

step() { echo "fresh system: $*"; }
fail() { echo "fresh system: FAILED: $*" >&2; exit 1; }

system=
unmount() {
  [ -n "$system" ] || return 0
  umount "$system/dev/pts" "$system/dev" "$system/proc" 2> /dev/null || true
}
cleanup() {
  unmount
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

step "the shipped binaries, as the tarball and the .deb hold them"
mkdir "$work/deb" "$work/tarball"
dpkg-deb -x "$deb" "$work/deb"
tar -xJf "$tarball" -C "$work/tarball"
BRIMSTACK_SHIPPED="$work/tarball/$unpacked" "$build/tests/BrimstackTests" --gtest_filter='ShippedBinaries.*' > "$work/log" 2>&1 \
  || { cat "$work/log"; fail "the tarball's binaries"; }
BRIMSTACK_SHIPPED="$work/deb/usr" "$build/tests/BrimstackTests" --gtest_filter='ShippedBinaries.*' > "$work/log" 2>&1 \
  || { cat "$work/log"; fail "the .deb's binaries"; }

step "lintian"
lintian_status=0
lintian --allow-root "$deb" > "$work/lintian" 2>&1 || lintian_status=$?
cat "$work/lintian"
[ "$lintian_status" = 0 ] || fail "lintian exited $lintian_status"
grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"

step "the AppStream metainfo and the desktop entry, as software centres read them"
for tree in "$work/deb/usr" "$work/tarball/$unpacked"; do
  metainfo=("$tree"/share/metainfo/*.metainfo.xml)
  [ "${#metainfo[@]}" = 2 ] || fail "expected the app's and the plug-ins' metainfo in $tree/share/metainfo"
  appstreamcli validate --no-net "${metainfo[@]}" || fail "appstreamcli validate: $tree"
  desktop-file-validate "$tree/share/applications/brimstack.desktop" || fail "desktop-file-validate: $tree"
done

step "the demo rendered by the build tree, as every installed copy must render it"
"$build/tools/render/brimstack-render" --demo "$work/demo.wav" > /dev/null
"$build/tools/render/brimstack-render" "$work/demo.wav" "$work/expected.wav" "${render_options[@]}" > /dev/null

# A fresh minbase system of the given release in $system, with /proc and /dev.
bootstrap() {
  unmount
  system="$work/$1"
  step "debootstrap $1 (minbase)"
  debootstrap --arch="$debian_arch" --variant=minbase "$1" "$system" "$mirror" > "$work/debootstrap.log" 2>&1 \
    || { tail -n 30 "$work/debootstrap.log"; fail "debootstrap $1"; }
  chmod 755 "$system"  # apt and man drop to their own users inside
  mount -t proc proc "$system/proc"
  mount --bind /dev "$system/dev"
  mount --bind /dev/pts "$system/dev/pts"
  inside apt-get update -q > /dev/null
}

# A command in the fresh system as root, or as the ordinary user with `as_user`.
inside() { chroot "$system" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
as_user() { chroot --userspec=4242:4242 "$system" env -i HOME=/home/player PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }

# Every file and folder under the given folders, to compare before and after.
listing() { for folder in "$@"; do [ -e "$system$folder" ] && find "$system$folder" -printf '%p %m\n'; done | sort; }

# The demo through the default plug-in, the VST3 and the CLAP in the named folders and the LV2
# by its URI, by the installed brimstack-render; all four must equal the build tree's render.
renders_the_demo() {
  local who=$1 render=$2 vst3=$3 clap=$4 home=$5
  cp "$work/demo.wav" "$system$home/demo.wav"
  "$who" sh -c "cd $home && $render demo.wav default.wav ${render_options[*]} \
    && $render demo.wav vst3.wav --plugin $vst3/Brimstack.vst3 ${render_options[*]} \
    && $render demo.wav lv2.wav --plugin $lv2_uri ${render_options[*]} \
    && $render demo.wav clap.wav --plugin $clap/Brimstack.clap ${render_options[*]} \
    && $render demo.wav plotted.wav --plot plot.png --quiet" \
    || fail "$render did not render"
  for out in default vst3 lv2 clap; do
    cmp "$work/expected.wav" "$system$home/$out.wav" || fail "$render: $out.wav differs from the build tree's render"
  done
  rm -f "$system$home"/*.wav "$system$home/plot.png"
}

bootstrap trixie
step "trixie: none of the libraries the .deb ever depended on"
for package in libflac12 libflac14 libpng16-16 libpng16-16t64 libjpeg62-turbo libebur128-1 libfreetype6 libfontconfig1 libx11-6 libasound2 libasound2t64; do
  inside dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed" && fail "$package is installed"
done
inside apt-get install -y -q --no-install-recommends xz-utils > /dev/null

step "trixie: the tarball, unpacked and installed by an ordinary user"
inside useradd --create-home --uid 4242 --user-group player
cp "$tarball" "$system/home/player/"
chown 4242:4242 "$system/home/player/$(basename "$tarball")"
as_user sh -c "cd ~ && tar -xJf $(basename "$tarball") && rm $(basename "$tarball")"
before=$(listing /home/player /usr/local)
as_user sh -c "cd ~/$unpacked && ./install.sh" > /dev/null || fail "install.sh"
renders_the_demo as_user /home/player/.local/bin/brimstack-render /home/player/.vst3 /home/player/.clap /home/player
[ -f "$system/home/player/.local/share/applications/brimstack.desktop" ] || fail "no menu entry in ~/.local/share/applications"
as_user sh -c "cd ~/$unpacked && ./install.sh --uninstall && ./install.sh --uninstall" > /dev/null || fail "install.sh --uninstall"
[ "$(listing /home/player /usr/local)" = "$before" ] \
  || fail "--uninstall did not leave the user's folders as they were: $(diff <(echo "$before") <(listing /home/player /usr/local))"

# install.sh must never leave a broken copy: a failed or interrupted install leaves what was
# there before, nothing or the earlier copy whole, and --uninstall then leaves the home as it was.
# The player's home: every folder, and every file with its size, so that a half-copied file shows.
home_now() { { find "$system/home/player" -type d -printf '%p %m\n'; find "$system/home/player" ! -type d -printf '%p %m %s\n'; } | sort; }
installs() { as_user sh -c "cd ~/$unpacked && ./install.sh $*" > /dev/null 2>&1; }
as_user sh -c "cd ~/$unpacked && ./install.sh" > /dev/null || fail "install.sh"
complete=$(home_now)
installs --uninstall
empty=$(home_now)
same_as() { [ "$(home_now)" = "$2" ] || fail "$1: $(diff <(echo "$2") <(home_now) | head -n 20)"; }

step "trixie: install.sh into a folder it cannot write, deep in the tree: first install, then upgrade"
as_user mkdir -p /home/player/.local/share/icons/hicolor/256x256/apps
as_user chmod 555 /home/player/.local/share/icons/hicolor/256x256/apps
attempted=$(home_now)
installs && fail "install.sh succeeded in a folder it cannot write"
same_as "a failed first install left something" "$attempted"
installs --uninstall
same_as "--uninstall after a failed first install" "$attempted"
as_user sh -c "chmod 755 ~/.local/share/icons/hicolor/256x256/apps && rm -r ~/.local"
installs || fail "install.sh"
as_user chmod 555 /home/player/.vst3/Brimstack.vst3/Contents/$machine-linux
installs && fail "install.sh upgraded a folder it cannot write"
as_user chmod 755 /home/player/.vst3/Brimstack.vst3/Contents/$machine-linux
same_as "a failed upgrade did not leave the earlier copy whole" "$complete"
renders_the_demo as_user /home/player/.local/bin/brimstack-render /home/player/.vst3 /home/player/.clap /home/player
installs --uninstall
same_as "--uninstall after a failed upgrade" "$empty"

step "trixie: install.sh with a small full tmpfs as ~/.lv2"
as_user mkdir /home/player/.lv2
mount -t tmpfs -o size=256k,uid=4242,gid=4242,mode=755 tmpfs "$system/home/player/.lv2"
attempted=$(home_now)
installs && { umount "$system/home/player/.lv2"; fail "install.sh succeeded on a full disk"; }
full_left=$(home_now)
installs --uninstall
umount "$system/home/player/.lv2"
[ "$full_left" = "$attempted" ] || fail "a full disk left something: $(diff <(echo "$attempted") <(echo "$full_left") | head -n 20)"
as_user rmdir /home/player/.lv2
same_as "--uninstall after a full disk" "$empty"

# Ctrl-C is acted on between commands, and only commands change files: interrupting the install
# after each one it runs that does (the wrappers in /opt/interrupting send SIGINT to the whole
# install at the call named) meets every state an interrupt can leave.
if [ "$debian_arch" = amd64 ]; then  # the script is the same on every machine; qemu is slow
  step "trixie: install.sh interrupted by SIGINT after each command that changes a file"
  mkdir "$system/opt/interrupting"
  cat > "$system/opt/interrupting/interrupt" << 'EOF'
#!/bin/sh
calls=$(( $(cat /tmp/calls) + 1 ))
echo "$calls" > /tmp/calls
"/usr/bin/${0##*/}" "$@"
status=$?
[ "$calls" = "$INTERRUPT_AT" ] && kill -INT 0
exit "$status"
EOF
  chmod 755 "$system/opt/interrupting/interrupt"
  for command in mkdir cp mv ln rm rmdir; do ln -s interrupt "$system/opt/interrupting/$command"; done
  interrupted_at() {
    echo 0 > "$system/tmp/calls" && chmod 666 "$system/tmp/calls"
    setsid --wait chroot --userspec=4242:4242 "$system" env --default-signal=INT -i HOME=/home/player \
      PATH=/opt/interrupting:/usr/bin:/bin LANG=C.UTF-8 INTERRUPT_AT="$1" \
      sh -c "cd ~/$unpacked && exec ./install.sh" > /dev/null 2>&1 || true
  }
  for earlier in none whole; do
    [ "$earlier" = none ] || installs || fail "install.sh"
    interrupted_at 0
    calls=$(cat "$system/tmp/calls")
    same_as "install.sh through the wrappers" "$complete"
    installs --uninstall
    outcomes=
    for at in $(seq 1 "$calls"); do
      [ "$earlier" = none ] || installs || fail "install.sh"
      interrupted_at "$at"
      case "$(home_now)" in
        "$complete") outcomes="${outcomes}W" ;;
        "$empty")
          outcomes="${outcomes}-"
          [ "$earlier" = none ] || fail "SIGINT after call $at removed the earlier copy" ;;
        *) fail "SIGINT after call $at left a broken install: $(diff <(echo "$complete") <(home_now) | head -n 20)" ;;
      esac
      installs --uninstall
      same_as "--uninstall after SIGINT at call $at" "$empty"
    done
    echo "fresh system:   earlier copy $earlier, SIGINT after each of $calls calls (- nothing, W a whole copy): $outcomes"
  done
  installs || fail "install.sh"
  renders_the_demo as_user /home/player/.local/bin/brimstack-render /home/player/.vst3 /home/player/.clap /home/player
  installs --uninstall
fi

step "trixie: the tarball installed with --system by root"
inside sh -c "cd /home/player/$unpacked && ./install.sh --system" > /dev/null || fail "install.sh --system"
renders_the_demo inside /usr/local/bin/brimstack-render /usr/local/lib/vst3 /usr/local/lib/clap /root
inside sh -c "cd /home/player/$unpacked && ./install.sh --system --uninstall && ./install.sh --system --uninstall" > /dev/null \
  || fail "install.sh --system --uninstall"
[ "$(listing /home/player /usr/local)" = "$before" ] \
  || fail "--system --uninstall did not leave /usr/local as it was: $(diff <(echo "$before") <(listing /home/player /usr/local))"

# The .deb on a system: installed by apt from the mirror, used, purged.
deb_on() {
  step "$1: apt-get install ./$(basename "$deb") and man-db"
  cp "$deb" "$system/tmp/"
  inside apt-get install -y -q --no-install-recommends man-db > /dev/null
  inside sh -c "cd /tmp && apt-get install -y -q --no-install-recommends ./$(basename "$deb")" > /dev/null \
    || fail "the package did not install on $1"

  step "$1: renders through the installed plug-ins"
  renders_the_demo inside brimstack-render /usr/lib/vst3 /usr/lib/clap /root

  step "$1: the standalone app and its desktop entry"
  inside brimstack --help | grep -q "/root/.config/Brimstack.settings" || fail "brimstack --help does not say where its settings live"
  for file in /usr/share/applications/brimstack.desktop /usr/share/icons/hicolor/256x256/apps/brimstack.png; do
    [ -f "$system$file" ] || fail "no $file"
  done

  step "$1: man brimstack-render, man brimstack"
  inside man -w brimstack-render | grep -q '/usr/share/man/man1/brimstack-render.1.gz' || fail "no manual page for brimstack-render"
  inside man -w brimstack | grep -q '/usr/share/man/man1/brimstack.1.gz' || fail "no manual page for brimstack"
  inside sh -c 'man brimstack-render 2> /dev/null | grep -q "render audio files through the Brimstack"' || fail "the manual page does not read"

  step "$1: apt-get purge brimstack"
  inside dpkg -L brimstack > "$work/files"
  inside apt-get purge -y -q brimstack > /dev/null
  local left
  left=$(while read -r path; do [ -e "$system$path" ] && [ ! -d "$system$path" ] && echo "$path"; done < "$work/files" || true)
  left+=$(find "$system/usr" -iname '*brimstack*' -printf '\n/usr/%P')
  [ -z "$left" ] || fail "left behind under /usr:$left"
}

deb_on trixie
for release in "${releases_for_deb[@]:1}"; do
  bootstrap "$release"
  deb_on "$release"
done

step "passed"
