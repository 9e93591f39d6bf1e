#include "allocator_policy.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

// Under a sanitizer malloc is not glibc's, and a reservation would only cost
// shadow memory.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TTS_RESERVE_HUGE_PAGES 1
#endif

#ifdef TTS_RESERVE_HUGE_PAGES
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Extends the heap by `bytes` without touching it and asks for 2 MB pages
// there, so the first touch of model and layer memory faults 512 times less.
bool reserveHugePageHeap(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(block);
  return true;
}

}  // namespace
#endif

void tts_keep_freed_memory() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#ifdef TTS_RESERVE_HUGE_PAGES
  // Virtual space only; a system that refuses that much gets a quarter.
  if (!reserveHugePageHeap(size_t{1} << 30)) reserveHugePageHeap(size_t{1} << 28);
#endif
}
