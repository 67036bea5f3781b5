#pragma once
// What every program does first. A host that closes our stdout or stderr pipe must not kill us
// with SIGPIPE: writes then fail with EPIPE and the program handles that like any write error.
#include <sys/types.h>

namespace tavro {

void programStart();

// For the engines, which work through long recordings in windows: every block of 256 KiB or more
// is its own mapping, given back to the system when freed. The allocator would otherwise raise
// that bound to the largest block freed so far (a 20 MB batch of windows) and keep every smaller
// block in its heaps, where a long run's freed windows stay resident.
void returnLargeBlocksWhenFreed();

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file or socket the
// program opens later is taken for its standard input or output. programStart does this too.
void ensureStandardDescriptors();

// The parent process as it was when the program was loaded, before main ran: a parent that dies
// before a watch is set up is still noticed by comparing against it. (Tests can have programStart
// stop the process right after with TAVRO_TEST_STOP_AFTER_START=1, to let the parent die first.)
pid_t parentAtStart();

}  // namespace tavro
