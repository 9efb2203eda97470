// The heap of the process, set up for large documents.
#pragma once

namespace korvane {

// A large document becomes a data tree of millions of small blocks and texts.
// Taken page by page, the heap costs a page fault for every 4 KiB, and each
// fault is dear, under a virtual machine above all. For as long as it lives,
// a LargeDocumentHeap sets the allocator to take address space in one large
// step and asks the system to back it with huge pages where it can, so that
// the tree costs a fault per 2 MiB. Nothing is used until it is touched, but
// a huge page counts whole once touched, and memory freed meanwhile is kept:
// this is for the parse of a large document, not for every one. When it ends
// the allocator's settings are put back; what the document's tree took goes
// back to the system with give_back_free_memory() once the tree is gone.
// Does nothing where the allocator or system does not allow it, nor where
// address space counts as memory (a limit on it, or no overcommitting),
// since there the step would make allocations fail.
class LargeDocumentHeap {
 public:
  LargeDocumentHeap();
  ~LargeDocumentHeap();
  LargeDocumentHeap(const LargeDocumentHeap&) = delete;
  LargeDocumentHeap& operator=(const LargeDocumentHeap&) = delete;

 private:
  bool readied_ = false;
};

// Gives the memory that the allocator holds free back to the system (freed
// blocks kept at the top of the heap keep the rest from going back by
// itself).
void give_back_free_memory();

// Gives back the whole pages of the blocks the allocator holds free, wherever
// they lie in the heap, and keeps the heap's end where it is (a readied heap
// stays readied). A large block freed below blocks still in use stays
// resident otherwise for as long as a readied heap lives, since only the
// heap's top is ever trimmed: a long text copied by one pass and let go
// after it would count twice while the next pass copies it again.
void give_back_free_pages();

}  // namespace korvane
