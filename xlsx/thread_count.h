// How many threads the engine uses to read ahead and to save.
#pragma once

namespace everysheet::xlsx {

// The environment's EVERYSHEET_THREADS when it is a whole number from 1 to 1024 (for
// measurements and tests), else the number of processors the process may run on (on Linux:
// those of its affinity, as taskset or a container's limit set them), else the number of
// threads the hardware runs at once.
int DefaultThreadCount();

}  // namespace everysheet::xlsx
