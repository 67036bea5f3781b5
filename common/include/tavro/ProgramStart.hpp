#pragma once
// What every program does first. A host that closes our stdout or stderr pipe must not kill us
// with SIGPIPE: writes then fail with EPIPE and the program handles that like any write error.
#include <sys/types.h>

namespace tavro {

void programStart();

// For a program whose windows are made on one thread and freed on another (the batch diarizer's
// segmentation and embedding workers): at most four allocator heaps, set before any thread starts.
// A block goes back to the heap it came from, and with a heap for every thread (up to eight per
// core) a long run's freed windows stay resident across many heaps; four keep that bounded without
// making the inference threads queue for one heap.
void boundAllocatorHeaps();

// Gives the pages of freed blocks back to the system, in every heap and not only at their tops:
// for long work that frees a batch's buffers between batches while what it keeps lies among them.
void returnFreedPages();

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file or socket the
// program opens later is taken for its standard input or output. programStart does this too.
void ensureStandardDescriptors();

// The parent process as it was when the program was loaded, before main ran: a parent that dies
// before a watch is set up is still noticed by comparing against it. (Tests can have programStart
// stop the process right after with TAVRO_TEST_STOP_AFTER_START=1, to let the parent die first.)
pid_t parentAtStart();

}  // namespace tavro
