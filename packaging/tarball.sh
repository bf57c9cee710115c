#!/usr/bin/env bash
# The portable tarball beside the .deb: the install tree that the package also holds (bin/,
# lib/vst3, lib/lv2, lib/clap, share/), stripped, with install.sh, its instructions and the licence.
# Usage: packaging/tarball.sh BUILD_DIR, after cpack; writes
# BUILD_DIR/packages/brimstack-VERSION-linux-ARCH.tar.xz with the package's version.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
machine=$(sed -n 's/^set(CPACK_BRIMSTACK_MACHINE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
name="brimstack-$version-linux-$machine"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The default component: everything but what only Debian reads.
cmake --install "$build" --prefix "$stage/$name" --component Unspecified --strip > /dev/null
install -m 755 "$root/packaging/install.sh" "$stage/$name/"
install -m 644 "$root/LICENSE" "$stage/$name/"
# The instructions name the machine the binaries are for; the heading's underline fits it.
heading="$(sed -n "1s/@MACHINE@/$machine/p" "$root/packaging/INSTALL")"
{ echo "$heading"; echo "${heading//?/=}"; tail -n +3 "$root/packaging/INSTALL"; } > "$stage/$name/INSTALL"
chmod 644 "$stage/$name/INSTALL"

mkdir -p "$build/packages"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -cf - "$name" | xz -9 -T0 > "$build/packages/$name.tar.xz"
echo "$build/packages/$name.tar.xz"
