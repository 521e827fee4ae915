/*
 * Makes malloc ask for 4 MiB extra whenever it grows the heap.
 */
#include "velto/heap.h"

#include <malloc.h>

namespace velto {

void pad_heap_top() { ::mallopt(M_TOP_PAD, 4 << 20); }

}  // namespace velto
