#ifndef QEB_COMMON_HEAP_H_
#define QEB_COMMON_HEAP_H_

namespace heap {

// Keeps freed blocks of up to 32 MB in the process's heap for the next page. By default glibc
// maps such blocks afresh, unmaps them when they are freed and gives the heap's top back to the
// system, so every page touched new memory again: the page faults took more than half the time
// of the post-export pass and a fifth of drawing pages with pictures. Called first in main.
void KeepLargeBlocks();

}  // namespace heap

#endif  // QEB_COMMON_HEAP_H_
