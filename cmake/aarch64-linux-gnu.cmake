# Building for 64-bit ARM Linux on a Debian PC: Debian's cross compilers, the arm64 libraries that
# dpkg's multiarch installs beside the PC's, and qemu to run what the build itself runs (JUCE's
# helpers, which load the plug-ins to describe them) and the tests. JUCE builds its own build
# helper, juceaide, for the PC.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Debian's name for it: the carried libraries' folder (.deps/libs-arm64, from
# tools/build-libraries.sh arm64) and the .deb's architecture.
set(BRIMSTACK_DEBIAN_ARCH arm64)
# The arm64 C and C++ runtimes that qemu's programs load are the multiarch ones, found through
# /lib/ld-linux-aarch64.so.1 as on an ARM system (the cross compilers' own copies, with -L,
# leave pthread_create hanging under qemu).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
