# BRIMSTACK_SANITIZER=address,undefined or =thread builds everything (JUCE included) with those
# clang sanitizers. The address build also carries libFuzzer's coverage, for the fuzz targets.
set(BRIMSTACK_SANITIZER "" CACHE STRING "Sanitizers to build with (clang): address,undefined or thread")

if(BRIMSTACK_SANITIZER)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "Sanitizer builds need clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()

    # Reports stop the run through halt_on_error (build.sh); UndefinedBehaviorSanitizer's checks
    # stay recoverable only so that its suppressions file can take effect.
    add_compile_options(-fsanitize=${BRIMSTACK_SANITIZER} -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=${BRIMSTACK_SANITIZER})

    if(BRIMSTACK_SANITIZER MATCHES "address")
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()

# The plug-in module leaves the sanitizer runtime to the executable that loads it.
function(brimstack_allow_sanitizer_runtime target)
    if(BRIMSTACK_SANITIZER)
        target_link_options(${target} PRIVATE -Wl,-z,undefs)
    endif()
endfunction()
