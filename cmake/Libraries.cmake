# The libraries every binary carries inside it, so that one build runs on any Linux with glibc
# 2.34 or newer: built static and position-independent from Debian's sources by
# tools/build-libraries.sh. JUCE's own links to the system's copies point at them instead.

# A cross-build takes the copies built for its architecture (tools/build-libraries.sh arm64).
if(BRIMSTACK_DEBIAN_ARCH)
    set(brimstack_libs "${CMAKE_CURRENT_SOURCE_DIR}/.deps/libs-${BRIMSTACK_DEBIAN_ARCH}")
else()
    set(brimstack_libs "${CMAKE_CURRENT_SOURCE_DIR}/.deps/libs")
endif()
set(BRIMSTACK_LIBS_DIR "${brimstack_libs}" CACHE PATH "Libraries built by tools/build-libraries.sh")
if(NOT EXISTS "${BRIMSTACK_LIBS_DIR}/lib/libsndfile.a")
    message(FATAL_ERROR "Libraries not found in ${BRIMSTACK_LIBS_DIR}: run tools/setup-deps.sh first")
endif()

function(brimstack_carried_library name file include_dir)
    add_library(brimstack::${name} STATIC IMPORTED GLOBAL)
    set_target_properties(brimstack::${name} PROPERTIES
        IMPORTED_LOCATION "${BRIMSTACK_LIBS_DIR}/lib/${file}"
        INTERFACE_INCLUDE_DIRECTORIES "${BRIMSTACK_LIBS_DIR}/${include_dir}"
        INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

brimstack_carried_library(zlib libz.a include)
brimstack_carried_library(png libpng16.a include brimstack::zlib m)
brimstack_carried_library(jpeg libjpeg.a include)
brimstack_carried_library(flac libFLAC.a include m)
brimstack_carried_library(freetype libfreetype.a include/freetype2 brimstack::zlib)
brimstack_carried_library(ebur128 libebur128.a include m)
brimstack_carried_library(soxr libsoxr.a include m)
brimstack_carried_library(ogg libogg.a include)
brimstack_carried_library(vorbis libvorbis.a include brimstack::ogg m)
brimstack_carried_library(vorbisenc libvorbisenc.a include brimstack::vorbis)
brimstack_carried_library(opus libopus.a include m)
brimstack_carried_library(mpg123 libmpg123.a include m)
brimstack_carried_library(mp3lame libmp3lame.a include m)
brimstack_carried_library(sndfile libsndfile.a include
    brimstack::flac brimstack::vorbisenc brimstack::opus brimstack::mpg123 brimstack::mp3lame m)
brimstack_carried_library(voaacenc libvo-aacenc.a include)
brimstack_carried_library(faad libfaad.a include m)

# JUCE's modules name zlib, the image libraries, and FreeType with fontconfig. Fonts are found
# without fontconfig (JUCE reads the font folders from /etc/fonts/fonts.conf itself), as its
# library would be one more that a bare system lacks.
get_target_property(juce_core_links juce_core INTERFACE_LINK_LIBRARIES)
list(TRANSFORM juce_core_links REPLACE "^z$" brimstack::zlib)
set_property(TARGET juce_core PROPERTY INTERFACE_LINK_LIBRARIES ${juce_core_links})
foreach(pkgconfig_target pkgconfig_JUCE_IMG_LINUX_DEPS pkgconfig_juce_graphics_LINUX_DEPS)
    set_target_properties(${pkgconfig_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "" INTERFACE_COMPILE_OPTIONS "")
endforeach()
set_property(TARGET pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTY INTERFACE_LINK_LIBRARIES brimstack::png brimstack::jpeg)
set_property(TARGET pkgconfig_juce_graphics_LINUX_DEPS PROPERTY INTERFACE_LINK_LIBRARIES brimstack::freetype)
