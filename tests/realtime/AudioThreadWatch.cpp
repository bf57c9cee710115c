/*
 * Replaces the allocator and the mutex entry points for the whole executable, passing each call on
 * to glibc's own version. The flag and the counters are thread-local, so a call counts only
 * between start and stop on the thread that made them, and other threads run through the same
 * functions uncounted.
 */
#include "AudioThreadWatch.h"

#include <pthread.h>

#include <cstddef>

extern "C"
{
    // The wrappers must forward to these names: calling malloc or free there would come straight
    // back into the wrapper and recurse.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

// glibc keeps its own entry points to the mutex functions as versioned compatibility symbols.
__asm__ (".symver libcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver libcMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
extern "C" int libcMutexLock (pthread_mutex_t*);
extern "C" int libcMutexTrylock (pthread_mutex_t*);

namespace
{
    thread_local bool watching = false;
    thread_local AudioThreadWatch::Counts counts;

    void noteAllocation() { if (watching) ++counts.allocations; }
}

void AudioThreadWatch::start()
{
    counts = {};
    watching = true;
}

AudioThreadWatch::Counts AudioThreadWatch::stop()
{
    watching = false;
    return counts;
}

extern "C"
{
    void* malloc (size_t size)                      { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)            { noteAllocation(); return __libc_calloc (n, size); }
    // A realloc adds one allocation and no free, even when glibc moves the block.
    void* realloc (void* p, size_t size)            { noteAllocation(); return __libc_realloc (p, size); }
    void* memalign (size_t alignment, size_t size)  { noteAllocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* p)
    {
        // Freeing null releases nothing, so it is not counted.
        if (p != nullptr && watching)
            ++counts.frees;
        __libc_free (p);
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        if (watching)
            ++counts.locks;
        return libcMutexLock (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // A failed attempt counts as well, because the count goes up before the result is known.
        if (watching)
            ++counts.locks;
        return libcMutexTrylock (m);
    }
}
