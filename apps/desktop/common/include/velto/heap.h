// The process's heap kept padded at its top. A writer of many rows frees the top of the heap
// and takes it again at every statement (SQLite's statement journal, opened under the store's
// triggers); with glibc's defaults each free hands it back to the kernel and each regrowth
// faults in fresh pages: some two thousand brk calls for a document of 10,000 messages.
#pragma once

namespace velto {

// Keeps 4 MiB free at the heap's top, and asks the kernel for as much more at each growth.
// Call once, early, in a program that writes deliveries.
void pad_heap_top();

}  // namespace velto
