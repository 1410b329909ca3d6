/*
 * Sets glibc malloc thresholds through mallopt so that large freed blocks stay in the heap.
 */
#include "common/heap.h"

#include <malloc.h>

namespace heap {

void KeepLargeBlocks() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace heap
