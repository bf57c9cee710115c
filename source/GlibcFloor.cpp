// Linked into each shipped binary beside the C++ runtime it carries. That runtime was built
// against glibc 2.36 and draws std::random_device's numbers from arc4random, which older glibc
// lacks; the linker sends those calls here (--wrap), to getrandom, which every glibc from 2.25
// has and which arc4random itself reads.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" std::uint32_t __wrap_arc4random();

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
