// ThreadSanitizer builds only. std::timed_mutex (the events' busy guard) waits through
// pthread_mutex_clocklock, which the sanitizer runtimes of our toolchains do not intercept: the
// sanitizer then reports unlocks of mutexes it never saw locked and misses the ordering those
// locks give. Routing the call through the intercepted pthread_mutex_timedlock keeps its view
// of every lock exact. Linked from the framework library, so every layer's build gets it.
#include "framework/sanitizers.h"

#if defined(TAMOR_THREAD_SANITIZER)

#include <pthread.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* deadline) noexcept {
    if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
    constexpr long long ns = 1000000000LL;
    timespec now, real;
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long left = (deadline->tv_sec - now.tv_sec) * ns + (deadline->tv_nsec - now.tv_nsec);
    if (left < 0) left = 0;
    long long at = real.tv_sec * ns + real.tv_nsec + left;
    timespec real_deadline{static_cast<time_t>(at / ns), static_cast<long>(at % ns)};
    return pthread_mutex_timedlock(mutex, &real_deadline);
}

#endif
