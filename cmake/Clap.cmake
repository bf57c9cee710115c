# Brimstack.clap: the same shared code behind a CLAP entry of ours (JUCE has no CLAP wrapper),
# built against the CLAP headers Debian ships in dpf-source (tools/setup-deps.sh installs it).

set(BRIMSTACK_CLAP_INCLUDE_DIR /usr/share/dpf/distrho/src CACHE PATH "The folder holding clap/entry.h")
if(NOT EXISTS "${BRIMSTACK_CLAP_INCLUDE_DIR}/clap/entry.h")
    message(FATAL_ERROR "CLAP headers not found in ${BRIMSTACK_CLAP_INCLUDE_DIR}: run tools/setup-deps.sh first")
endif()

add_library(Brimstack_CLAP MODULE source/clap/ClapEntry.cpp source/clap/ClapPlugin.cpp)
brimstack_link_shared_code(Brimstack_CLAP)
target_include_directories(Brimstack_CLAP SYSTEM PRIVATE "${BRIMSTACK_CLAP_INCLUDE_DIR}")
target_compile_definitions(Brimstack_CLAP PRIVATE BRIMSTACK_CLAP_ID="$<TARGET_PROPERTY:Brimstack,JUCE_BUNDLE_ID>")
set_target_properties(Brimstack_CLAP PROPERTIES
    OUTPUT_NAME Brimstack PREFIX "" SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Brimstack_artefacts/$<CONFIG>/CLAP"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# A host sees clap_entry and nothing else.
target_link_options(Brimstack_CLAP PRIVATE "LINKER:--no-undefined"
    "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/clap-exports.map")
set_property(TARGET Brimstack_CLAP APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/clap-exports.map")
brimstack_allow_sanitizer_runtime(Brimstack_CLAP)
