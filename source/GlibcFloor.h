#pragma once

// Included into every source file, so that the binaries load on every glibc from 2.34 on (RHEL
// 9 and its rebuilds, Ubuntu 22.04 and everything newer), whose other symbols they need anyway.
// glibc 2.35 gave hypot and hypotf new symbol versions, and JUCE calls them for the distances
// between points: the binaries bind to their first versions instead.
#if defined (__x86_64__) && defined (__linux__)
__asm__ (".symver hypot, hypot@GLIBC_2.2.5");
__asm__ (".symver hypotf, hypotf@GLIBC_2.2.5");
#endif
