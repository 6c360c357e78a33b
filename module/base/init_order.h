// Order of the module's static set-up. Objects with a lower number are set
// up first and, because exit actions run in reverse, torn down last: the
// module pointer outlives the completion worker's lists and lock, and the
// process-attach routine runs once both exist. The objects sit in different
// files, whose relative order the language leaves open; these numbers fix it.
#pragma once

#define WAVE_INIT_PRIORITY_MODULE_PTR 1000
#define WAVE_INIT_PRIORITY_WORKER_STATE 1100
#define WAVE_INIT_PRIORITY_SYSTEM_ENTRY 1200
