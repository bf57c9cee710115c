// Linked into each shipped binary beside the C++ runtime it carries. That runtime is built
// against the build system's glibc and calls functions that glibc 2.34 lacks; the linker sends
// those calls here (--wrap), to what every glibc from 2.34 has.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" std::uint32_t __wrap_arc4random();
extern "C" unsigned long __wrap___isoc23_strtoul (const char* text, char** end, int base);

// std::random_device's numbers (glibc 2.36): from getrandom, which arc4random itself reads.
extern "C" std::uint32_t __wrap_arc4random()
{
    std::uint32_t value = 0;

    for (;;)
    {
        const auto got = getrandom (&value, sizeof (value), 0);

        if (got == (ssize_t) sizeof (value))
            return value;

        // Kernels before 3.17 (2014) lack it: no entropy, which stops glibc's own arc4random too.
        if (got < 0 && errno != EINTR)
            std::abort();
    }
}

// Its number parsing (glibc 2.38): C23's strtoul differs from the old one on "0b" numbers alone.
extern "C" unsigned long __wrap___isoc23_strtoul (const char* text, char** end, int base)
{
    return std::strtoul (text, end, base);
}
