#!/usr/bin/env bash
# Builds the libraries that the shipped binaries carry inside them: zlib, libpng, libjpeg-turbo,
# libFLAC, FreeType, libebur128, libsoxr, libsndfile with its codecs, and an AAC encoder and decoder, from Debian bookworm's source packages with Debian's own
# patches, static and position-independent (Debian's own .a files are not, so no plug-in can
# take them in), into .deps/libs. Called by tools/setup-deps.sh; a second run only checks and
# returns, a changed script builds afresh.
#   tools/build-libraries.sh [arm64]   arm64: for 64-bit ARM, with Debian's cross compilers,
#                                      into .deps/libs-arm64
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
arch=${1:-}
src="$deps/src/libraries${arch:+-$arch}"
prefix="$deps/libs${arch:+-$arch}"
# Fixes of ours, applied after Debian's patches: tools/library-patches/<package>-*.patch.
patches="$root/tools/library-patches"
stamp=$(cat "$0" "$patches"/*.patch | sha256sum | cut -d ' ' -f 1)
[ "$(cat "$prefix/.brimstack-libraries" 2>/dev/null)" = "$stamp" ] && exit 0

# package  version  sha256 of the upstream tarball (the part of a Debian source package that
# Debian does not write, pinned so that a changed archive stops the build)
libraries=(
  "zlib          1:1.2.13.dfsg-1      71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1"
  "libpng1.6     1.6.39-2+deb12u5     a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441"
  "libjpeg-turbo 1:2.1.5-2            254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c"
  "flac          1.4.2+ds-2           47274ac8fcb1f0e6caa91d29f943925d7a40c0a3f6357c3275773bdb1ee46638"
  "freetype      2.12.1+dfsg-5+deb12u4 7dedb6b9adf331559daea614a83b8de42a753e685ec8e1c4bdb4529eb880b0d1"
  "libebur128    1.2.6-1              baa7fc293a3d4651e244d8022ad03ab797ca3c2ad8442c43199afe8059faa613"
  "libsoxr       0.1.3-4              b111c15fdc8c029989330ff559184198c161100a59312f5dc19ddeb9b5a15889"
  "libogg        1.3.5-3              c4d91be36fc8e54deae7575241e03f4211eb102afb3fc0775fbbc1b740016705"
  "libvorbis     1.3.7-1              0e982409a9c3fc82ee06e08205b1355e5c6aa4c36bca58146ef399621b0ce5ab"
  "opus          1.3.1-3              65b58e1e25b2a114157014736a3d9dfeaad8d41be1c8179866f144a2fb44ff9d"
  "mpg123        1.31.2-1+deb12u1     b17f22905e31f43b6b401dfdf6a71ed11bb7d056f68db449d70b9f9ae839c7de"
  "lame          3.100-6              ddfe36cab873794038ae2c1210557ad34857a4b6bdc515785d1da9e175b1da1e"
  "libsndfile    1.2.0-1+deb12u1      62dc4e2bcd45f6f0e89cbc3522cc90eb174dca0eef0a0d19ead289833b390cd7"
  "vo-aacenc     0.1.3-2              e51a7477a359f18df7c4f82d195dab4e14e7414cbd48cf79cc195fc446850f36"
  "faad2         2.10.1-1             4c16c71295ca0cbf7c3dfe98eb11d8fa8d0ac3042e41604cfd6cc11a408cf264"
)

mkdir -p "$src"

# Unpacks one source package into $src/<package>, Debian's patches and ours applied. The archive no longer
# serves libebur128's Debian part: its upstream tarball is taken as released.
unpack() {
  local package=$1 version=$2 sha256=$3 revision=${2#*:}
  local upstream=${revision%-*} only=() parts=("${package}_${revision}.dsc" "${package}_${revision}.debian.tar.xz")
  if [ "$package" = libebur128 ]; then
    only=(--tar-only) parts=()
  fi
  (
    cd "$src"
    orig() {
      for file in "${package}_${upstream}".orig.tar.*; do
        case $file in *.asc) ;; *) [ -e "$file" ] && echo "$file" && return ;; esac
      done
    }
    if [ -z "$(orig)" ] || ! ls "${parts[@]}" > /dev/null 2>&1; then
      echo "setup: fetching $package $version source"
      # The archive may lack a file the source package names but dpkg-source does not need (an
      # upstream signature of mpg123), which apt reports as an error: what apt says is shown
      # only where a file that is needed did not come; each one that came, apt has checked
      # against the release's signed index, and the tarball is checked against its pin next.
      local said; said=$(mktemp)
      "$root/tools/debian-source.sh" bookworm "${only[@]}" "$package=$version" 2> "$said" || true
      if [ -z "$(orig)" ] || ! ls "${parts[@]}" > /dev/null 2>&1; then cat "$said" >&2; fi
      rm -f "$said"
    fi
    echo "$sha256  $(orig)" | sha256sum -c --quiet - \
      || { echo "setup: the $package source does not match its pinned checksum" >&2; exit 1; }
    rm -rf "$package"
    if [ ${#parts[@]} -gt 0 ]; then
      dpkg-source --no-check -x "${parts[0]}" "$package" > /dev/null
    else
      mkdir "$package" && tar -xf "$(orig)" -C "$package" --strip-components=1
    fi
    for fix in "$patches/$package"-*.patch; do
      [ -e "$fix" ] || continue
      patch -d "$package" -p1 --quiet < "$fix" || { echo "setup: $(basename "$fix") does not apply" >&2; exit 1; }
    done
  )
}

# Debian's hardening for the architecture built for, and code that a shared object can hold.
cross=()
zlib_cc=()
if [ "$arch" = arm64 ]; then
  export DEB_HOST_ARCH=arm64
  cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake")
  zlib_cc=(CC=aarch64-linux-gnu-gcc AR=aarch64-linux-gnu-ar RANLIB=aarch64-linux-gnu-ranlib)
fi
CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS) -fPIC"
export CFLAGS
cmake_build() {
  local name=$1; shift
  cmake -S "$src/$name" -B "$src/$name/build" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" "$@" > "$src/$name.log" 2>&1 \
    && cmake --build "$src/$name/build" -j "$(nproc)" >> "$src/$name.log" 2>&1 \
    && cmake --install "$src/$name/build" >> "$src/$name.log" 2>&1 \
    || { tail -n 40 "$src/$name.log"; echo "setup: building $name failed" >&2; exit 1; }
}

configure_build() {
  local name=$1; shift
  local host=()
  [ "$arch" = arm64 ] && host=(--host=aarch64-linux-gnu)
  (cd "$src/$name" && ./configure "${host[@]}" --prefix="$prefix" --libdir="$prefix/lib" --disable-shared --enable-static --with-pic "$@" \
     > "$src/$name.log" 2>&1 && make -j "$(nproc)" install >> "$src/$name.log" 2>&1) \
    || { tail -n 40 "$src/$name.log"; echo "setup: building $name failed" >&2; exit 1; }
}

for library in "${libraries[@]}"; do
  read -r -a fields <<< "$library"
  unpack "${fields[@]}"
done
rm -rf "$prefix"

echo "setup: building zlib, libpng, libjpeg-turbo, libFLAC, FreeType, libebur128, libsoxr, libsndfile with its codecs, vo-aacenc and FAAD2 into $prefix"
(cd "$src/zlib" && env "${zlib_cc[@]}" ./configure --static --prefix="$prefix" > "$src/zlib.log" 2>&1 && make -j "$(nproc)" install >> "$src/zlib.log" 2>&1) \
  || { tail -n 40 "$src/zlib.log"; echo "setup: building zlib failed" >&2; exit 1; }
cmake_build libpng1.6 -DPNG_SHARED=OFF -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF -DZLIB_ROOT="$prefix"
cmake_build libjpeg-turbo -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
cmake_build flac -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF
# The fonts FreeType opens here are TrueType and OpenType files, and compressed bitmap fonts.
cmake_build freetype -DFT_REQUIRE_ZLIB=ON -DZLIB_ROOT="$prefix" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
  -DFT_DISABLE_BROTLI=ON
cmake_build libebur128 -DWITH_STATIC_PIC=ON
# The renderer's rate conversion: its double-precision engine only, without the SIMD engines it
# would choose by the processor at run time, and without fused multiply-adds, so that every
# machine converts a file to the same bits.
CFLAGS="$CFLAGS -ffp-contract=off" cmake_build libsoxr -DWITH_CR32S=OFF -DWITH_CR64S=OFF -DWITH_VR32=OFF -DWITH_PFFFT=OFF \
  -DWITH_AVFFT=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF

# Every input format through libsndfile, with the codecs it decodes and encodes with. Every
# machine must decode and encode to the same bits: no decoder chosen by the processor at run time, no intrinsics, no
# fused multiply-adds (GCC contracts on ARM unless told not to), and none of the reordered
# arithmetic of -ffast-math, which mpg123's configure adds of its own accord.
decoders_cflags="$CFLAGS -ffp-contract=off -fno-fast-math"
CFLAGS="$decoders_cflags" cmake_build libogg -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
CFLAGS="$decoders_cflags" cmake_build libvorbis -DBUILD_TESTING=OFF
# Opus 1.3.1's release leaves out a file its CMake build needs: its own configure builds it.
CFLAGS="$decoders_cflags" configure_build opus --disable-intrinsics --disable-rtcd --disable-doc --disable-extra-programs
# mpg123's generic decoder: its default picks an SSE, AVX or NEON one on the running processor.
CFLAGS="$decoders_cflags" configure_build mpg123 --with-cpu=generic_fpu --enable-modules=no --enable-network=no --with-audio=dummy
# LAME's configure turns its IEEE 754 rounding trick and its fast logarithm on for a PC only; ARM
# gets them too, so that it encodes as the PC does.
lame_cflags=$decoders_cflags
[ "$arch" = arm64 ] && lame_cflags="$lame_cflags -DTAKEHIRO_IEEE754_HACK=1 -DUSE_FAST_LOG=1"
CFLAGS="$lame_cflags" configure_build lame --disable-frontend --disable-gtktest
CFLAGS="$decoders_cflags" cmake_build libsndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
  -DENABLE_PACKAGE_CONFIG=ON -DINSTALL_PKGCONFIG_MODULE=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON

# The AAC check's encoder and decoder: VisualOn's fixed-point encoder in C (its assembly is for
# 32-bit ARM only, and off), and FAAD2's decoder library alone, as floats without contractions.
# FAAD2's release has no configure script: autoreconf makes it, as Debian's build does.
CFLAGS="$decoders_cflags" configure_build vo-aacenc
(cd "$src/faad2" && autoreconf -fi > "$src/faad2-autoreconf.log" 2>&1) \
  || { tail -n 40 "$src/faad2-autoreconf.log"; echo "setup: autoreconf for faad2 failed" >&2; exit 1; }
CFLAGS="$decoders_cflags" configure_build faad2

echo "$stamp" > "$prefix/.brimstack-libraries"
