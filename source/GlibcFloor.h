#pragma once

// Included into every source file, so that the binaries load on every glibc from 2.34 on (RHEL
// 9 and its rebuilds, Ubuntu 22.04 and everything newer), whose other symbols they need anyway,
// whichever glibc they are built against.
#if defined (__linux__)
 #include <features.h>

 // glibc 2.38 sends every program built with _GNU_SOURCE, as all C++ is, to C23's strtol and
 // sscanf families (__isoc23_strtol, which also read "0b" numbers); glibc keeps this switch to
 // turn that off. The binaries call the versions every glibc has.
 #undef __GLIBC_USE_C23_STRTOL
 #define __GLIBC_USE_C23_STRTOL 0
 #undef __GLIBC_USE_C2X_STRTOL
 #define __GLIBC_USE_C2X_STRTOL 0
#endif

// glibc 2.35 gave hypot and hypotf new symbol versions, and 2.38 fmod and fmodf (the same
// functions without the old error-handling modes). JUCE calls them: the binaries bind to their
// first versions instead, the architecture's first glibc.
#if defined (__linux__) && (defined (__x86_64__) || defined (__aarch64__))
 #if defined (__x86_64__)
  #define BRIMSTACK_FIRST_GLIBC "GLIBC_2.2.5"
 #else
  #define BRIMSTACK_FIRST_GLIBC "GLIBC_2.17"
 #endif
__asm__ (".symver hypot, hypot@" BRIMSTACK_FIRST_GLIBC);
__asm__ (".symver hypotf, hypotf@" BRIMSTACK_FIRST_GLIBC);
__asm__ (".symver fmod, fmod@" BRIMSTACK_FIRST_GLIBC);
__asm__ (".symver fmodf, fmodf@" BRIMSTACK_FIRST_GLIBC);
#endif
