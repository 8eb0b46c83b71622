// Memory and threads for the frame workers of both programs.
//
// On virtual machines where the first touch of a fresh page is dear, a run
// that touches a few megabytes per worker slot otherwise spends much of its
// time in page faults: slot memory is therefore asked for in large pages,
// and workers get small stacks that stay in the C library's stack cache.
#pragma once

#include <cstddef>

// IN:  bytes > 0
// OUT: at least bytes bytes aligned to 2 MiB, with a large-page hint, to be
//      released with std::free; nullptr when there is no memory
void* allocate_slot_memory(std::size_t bytes);

// Makes 1 MiB the stack size of threads started from now on (a process-wide
// setting; workers keep their large work areas in slot memory). Where it
// cannot be set, threads keep the default.
void set_worker_stack_size();
