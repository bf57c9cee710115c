# The Debian package (./build.sh package): the plug-ins where Linux hosts look for them, the
# standalone app with its desktop entry, icon and AppStream metainfo, the renderer with its manual page, and the
# licence texts. dpkg-shlibdeps works out what the binaries link against; only the libraries
# JUCE opens at run time are named by hand: X11 for the editor, JACK (recommended: the app
# plays through ALSA without it).

get_target_property(brimstack_vst3_bundle Brimstack_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(brimstack_lv2_bundle Brimstack_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
set(brimstack_vst3_dir lib/vst3/Brimstack.vst3/Contents)

# Relocations resolved at load time and then made read-only, as Debian builds its own binaries.
# The C++ runtime goes inside, as the systems the binaries run on carry older or newer ones
# (GCC's unwinder, libgcc_s, is on every Linux and stays shared). Nothing taken from a static
# archive is offered to the process, so that a library loaded beside ours keeps its own copies;
# the plug-ins' version scripts hide all the rest. source/GlibcFloor.cpp stands in for what the
# runtime asks of a newer glibc. Sanitizer builds, which test the code and ship nothing, keep
# the shared runtime their own runtimes are made for.
foreach(shipped Brimstack_VST3 Brimstack_LV2 Brimstack_CLAP Brimstack_Standalone brimstack-render)
    target_link_options(${shipped} PRIVATE "LINKER:-z,relro,-z,now")
    if(NOT BRIMSTACK_SANITIZER)
        target_link_options(${shipped} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--wrap=arc4random,--wrap=__isoc23_strtoul" -static-libstdc++)
        target_sources(${shipped} PRIVATE "${CMAKE_SOURCE_DIR}/source/GlibcFloor.cpp")
    endif()
endforeach()

# The bundle's folder for the architecture, as VST3 names it: x86_64-linux, aarch64-linux.
install(TARGETS Brimstack_VST3 LIBRARY DESTINATION ${brimstack_vst3_dir}/${CMAKE_SYSTEM_PROCESSOR}-linux)
install(FILES "${brimstack_vst3_bundle}/Contents/Resources/moduleinfo.json" DESTINATION ${brimstack_vst3_dir}/Resources)
install(TARGETS Brimstack_LV2 LIBRARY DESTINATION lib/lv2/Brimstack.lv2)
install(DIRECTORY "${brimstack_lv2_bundle}/" DESTINATION lib/lv2/Brimstack.lv2 FILES_MATCHING PATTERN "*.ttl")
install(TARGETS Brimstack_CLAP LIBRARY DESTINATION lib/clap)
install(TARGETS brimstack-render Brimstack_Standalone RUNTIME DESTINATION bin)
install(FILES packaging/brimstack.desktop DESTINATION share/applications)
install(FILES packaging/example.quorvane.brimstack.metainfo.xml packaging/example.quorvane.brimstack.plugins.metainfo.xml DESTINATION share/metainfo)
install(FILES resources/brimstack.png DESTINATION share/icons/hicolor/256x256/apps)

# Debian keeps manual pages and changelogs compressed, without a time stamp in the archive.
foreach(text docs/brimstack.1 docs/brimstack-render.1 packaging/changelog)
    get_filename_component(name "${text}" NAME)
    add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/packaging/${name}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/packaging"
        COMMAND gzip -9n -c "${CMAKE_SOURCE_DIR}/${text}" > "${CMAKE_BINARY_DIR}/packaging/${name}.gz"
        DEPENDS "${CMAKE_SOURCE_DIR}/${text}")
    list(APPEND brimstack_compressed "${CMAKE_BINARY_DIR}/packaging/${name}.gz")
endforeach()
add_custom_target(brimstack-package-texts DEPENDS ${brimstack_compressed})

install(FILES "${CMAKE_BINARY_DIR}/packaging/brimstack.1.gz" "${CMAKE_BINARY_DIR}/packaging/brimstack-render.1.gz" DESTINATION share/man/man1)
install(FILES packaging/copyright "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION share/doc/brimstack)
# A catalogue's one task per album, for Slurm, Kubernetes or GNU parallel (docs/catalogues.md).
install(FILES tools/catalogue/catalogue.sh DESTINATION share/doc/brimstack/examples)
# A limiter on the desktop's output, for the user to copy into PipeWire's drop-in folder (docs/pipewire.md).
install(FILES packaging/pipewire/brimstack-limiter.conf DESTINATION share/doc/brimstack/examples)
# Only the .deb: packaging/tarball.sh takes the default component alone.
install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME brimstack COMPONENT debian)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimstack)
set(CPACK_PACKAGE_VERSION ${BRIMSTACK_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Quorvane <packages@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look-ahead peak limiter plug-in (VST3 and LV2)")
set(CPACK_PACKAGE_DESCRIPTION "Brimstack holds a mix or a bus at or below 0 dBFS with two look-ahead
stages, mid/side then left/right, each channel with its own gain. PUSH!
drives the signal into the limiter, and the output gain sets the level
that leaves it.

This package installs the VST3 and LV2 plug-ins into the system's plug-in
folders, where every Linux host looks for them; brimstack, a standalone
app that holds a live source under the ceiling through JACK, PipeWire or
ALSA; and brimstack-render, which renders audio files through the plug-in
from the command line, to a loudness target if asked.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg names the build machine's architecture; a cross-build names the one it builds for.
if(BRIMSTACK_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BRIMSTACK_DEBIAN_ARCH})
endif()
# The tarball's name (packaging/tarball.sh): x86_64, aarch64.
set(CPACK_BRIMSTACK_MACHINE "${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/RecompressDeb.cmake")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvane.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrender1, libxrandr2, libxinerama1, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack-0.125")
include(CPack)
