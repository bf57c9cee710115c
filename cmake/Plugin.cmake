# The plug-in and its shared code. `Brimstack` is the static library holding our sources and
# JUCE itself, compiled once; the VST3, LV2 and standalone wrappers, the tests and the tools all
# link it.

set(BRIMSTACK_LV2_URI "https://quorvane.example/plugins/brimstack")

juce_add_plugin(Brimstack
    FORMATS VST3 LV2 Standalone
    LV2URI "${BRIMSTACK_LV2_URI}"
    PRODUCT_NAME "Brimstack"
    COMPANY_NAME "Quorvane"
    COMPANY_WEBSITE "https://quorvane.example"
    COMPANY_EMAIL ""
    BUNDLE_ID "example.quorvane.brimstack"
    PLUGIN_MANUFACTURER_CODE Manu
    PLUGIN_CODE G9e3
    VERSION "2.0"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx
    VST3_AUTO_MANIFEST TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(Brimstack PRIVATE
    source/PluginProcessor.cpp
    source/StateTextGuard.cpp
    source/SettingsFile.cpp
    source/PluginEditor.cpp)

target_include_directories(Brimstack PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/source")

# PUBLIC: the wrappers, tests and tools must see JUCE configured exactly as it was compiled.
# The VST3 and LV2 hosts are compiled in so that tests and tools can load the built bundles, and
# FLAC so that the renderer reads and writes it.
target_compile_definitions(Brimstack PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_FONTCONFIG=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    # The standalone app plays through JACK (or PipeWire's JACK), whose library JUCE opens at
    # run time, or through ALSA.
    JUCE_JACK=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    # Debian's JUCE warns in every wrapper that lacks the LV2 URI, so all of them get it.
    JucePlugin_LV2URI="${BRIMSTACK_LV2_URI}"
    JUCE_REPORT_APP_USAGE=0)

# The engine must round exactly as the per-sample reference does, so no multiply-add is ever
# fused, not even in a build for a CPU that has FMA. Its AVX2 path passes 8-float vectors
# between inline functions, which makes GCC note an ABI change that concerns no interface here.
target_compile_options(Brimstack PUBLIC -ffp-contract=off -Wno-psabi)

# The oldest glibc the binaries load on (source/GlibcFloor.h says why).
target_compile_options(Brimstack PUBLIC -include "${CMAKE_CURRENT_SOURCE_DIR}/source/GlibcFloor.h")

# JUCE's JACK code defines the functions it loads from libjack without prototypes.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set_source_files_properties("${BRIMSTACK_JUCE_DIR}/modules/juce_audio_devices/juce_audio_devices.cpp"
        PROPERTIES COMPILE_OPTIONS -Wno-missing-prototypes)
endif()

target_link_libraries(Brimstack
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_gui_extra
        juce::juce_cryptography
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
    # Debian's JUCE tree has its bundled codecs removed; cmake/Libraries.cmake says what is used.
    PUBLIC
        brimstack::png brimstack::jpeg brimstack::zlib brimstack::flac brimstack::freetype)

# Anything that links the shared code (tests, tools, benchmarks) compiles against the same
# JUCE headers and module switches, without compiling JUCE again.
function(brimstack_link_shared_code target)
    target_link_libraries(${target} PRIVATE Brimstack juce::juce_recommended_warning_flags)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Brimstack,INCLUDE_DIRECTORIES>)
    foreach(module juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
                   juce_gui_extra juce_audio_basics juce_audio_formats juce_audio_processors
                   juce_audio_devices juce_audio_utils juce_cryptography)
        target_compile_definitions(${target} PRIVATE
            $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    target_compile_definitions(${target} PRIVATE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
endfunction()

# The editor's pictures at 1x and 2x, compiled in as BinaryData::knob_left_png and friends. They are drawn by
# tools/artwork; re-run it and rebuild to change them.
juce_add_binary_data(BrimstackArtwork
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/knob_left.png
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/knob_right.png
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/meter_overlay.png
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/background.png
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/knob_left_2x.png
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/knob_right_2x.png
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/meter_overlay_2x.png
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/background_2x.png)
target_link_libraries(Brimstack PUBLIC BrimstackArtwork)

# Both knobs are in decibels: the LV2's control ports say so, for hosts that draw their own.
target_compile_definitions(Brimstack_LV2 PRIVATE JucePlugin_LV2ParameterUnit="units:db")

target_link_options(Brimstack_VST3 PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/vst3-exports.map")
target_link_options(Brimstack_LV2 PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/lv2-exports.map")
set_property(TARGET Brimstack_VST3 Brimstack_LV2 APPEND PROPERTY LINK_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/cmake/vst3-exports.map" "${CMAKE_CURRENT_SOURCE_DIR}/cmake/lv2-exports.map")

# The standalone app: `brimstack`, JUCE's standalone window around the same processor and
# editor, started by an application class of ours (source/StandaloneApp.cpp).
set_target_properties(Brimstack_Standalone PROPERTIES OUTPUT_NAME brimstack)
target_sources(Brimstack_Standalone PRIVATE source/StandaloneApp.cpp)
target_compile_definitions(Brimstack_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
    BRIMSTACK_PACKAGE_VERSION="${BRIMSTACK_PACKAGE_VERSION}")
juce_add_binary_data(BrimstackAppIcon
    HEADER_NAME AppIcon.h
    NAMESPACE AppIcon
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resources/brimstack.png)
target_link_libraries(Brimstack_Standalone PRIVATE BrimstackAppIcon)

brimstack_allow_sanitizer_runtime(Brimstack_VST3)
brimstack_allow_sanitizer_runtime(Brimstack_LV2)
