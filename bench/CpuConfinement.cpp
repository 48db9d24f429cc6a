// The mask is set on the calling thread's process id, so the threads started later and every
// child started later inherit it; threads already running keep theirs.
#include "CpuConfinement.h"

#include <sched.h>

int confineToFirstCpus(int wanted)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    // An empty mask (wanted below 1) is refused by the system with EINVAL.
    return ::sched_setaffinity(0, sizeof chosen, &chosen) == 0 ? taken : 0;
}
