#pragma once
// What every program does first. A host that closes our stdout or stderr pipe must not kill us
// with SIGPIPE: writes then fail with EPIPE and the program handles that like any write error.
#include <sys/types.h>

namespace tavro {

void programStart();

// For the engines, which work through long recordings in windows on several threads: every thread
// allocates from one heap, called before any thread starts. With a heap per thread, a window
// allocated on one thread and freed on another leaves its space in a heap the freeing thread
// never reuses, and a long run's freed windows stay resident.
void shareOneHeapAcrossThreads();

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file or socket the
// program opens later is taken for its standard input or output. programStart does this too.
void ensureStandardDescriptors();

// The parent process as it was when the program was loaded, before main ran: a parent that dies
// before a watch is set up is still noticed by comparing against it. (Tests can have programStart
// stop the process right after with TAVRO_TEST_STOP_AFTER_START=1, to let the parent die first.)
pid_t parentAtStart();

}  // namespace tavro
