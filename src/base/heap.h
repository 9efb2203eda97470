// The heap of the process, set up for large documents.
#pragma once

namespace korvane {

// A large document becomes a data tree of millions of small blocks and texts.
// Taken page by page, the heap costs a page fault for every 4 KiB, and each
// fault is dear, under a virtual machine above all. This sets the allocator
// to take address space in one large step and asks the system to back it
// with huge pages where it can, so that the tree costs a fault per 2 MiB.
// Nothing is used until it is touched, but a huge page counts whole once
// touched: this is for a process about to read a large document, not for
// every one. The first call does it; later calls do nothing. Does nothing
// where the allocator or system does not allow it, nor where address space
// counts as memory (a limit on it, or no overcommitting), since there the
// step would make allocations fail.
void prepare_heap_for_large_documents();

}  // namespace korvane
