// Confining the calling process to a few of its CPUs, for measuring a walk as it runs on a
// smaller machine: the benchmark's two-CPU figure and the tests of the thread count use it. The
// program itself never confines itself.
#pragma once

// Confines the process (its threads and children to come) to the first `wanted` CPUs it may use
// now, or to all of them when it may use fewer. Returns how many CPUs it now runs on, or 0 when
// the system refused (errno says why) and nothing changed.
int confineToFirstCpus(int wanted);
