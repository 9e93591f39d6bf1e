#include "fuzz_support.h"

#include <glog/logging.h>
#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "limonp/Logging.hpp"

// Sanitizer interfaces, weak so that the replay driver also links without
// sanitizers (then nothing is tracked and no leak checker runs).
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
__attribute__((weak)) void __lsan_ignore_object(const void* p);
}

namespace fuzz {
namespace {

const char* g_target = "fuzz";
long g_inputs = 0;
long g_segmenter_fatal = 0;
long g_glog_fatal = 0;
int g_summary_fd = -1;

sigjmp_buf* g_jump = nullptr;

// Live heap blocks allocated by the guarded body, so that a fatal exit can
// mark exactly those as expected leaks. Open addressing over an mmap'ed
// table (the hooks must not allocate); a slot belongs to the current input
// when its generation matches, so starting an input clears nothing.
struct Slot {
  uintptr_t address;  // 0 after a free: a tombstone
  uint32_t generation;
};
constexpr size_t kSlots = size_t{1} << 21;
Slot* g_slots = nullptr;
uint32_t* g_claimed = nullptr;  // the slots claimed in this generation, in order
uint32_t g_generation = 0;
size_t g_used = 0;
bool g_overflow = false;
bool g_tracking = false;
pthread_t g_thread;

size_t slotOf(uintptr_t address) { return (address >> 4) * 0x9E3779B97F4A7C15ull >> 43; }

void onMalloc(const volatile void* p, size_t) {
  if (!g_tracking || p == nullptr || !pthread_equal(pthread_self(), g_thread)) return;
  if (g_used >= kSlots / 2) {
    g_overflow = true;
    return;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(p);
  for (size_t i = slotOf(address);; i = (i + 1) & (kSlots - 1)) {
    Slot& slot = g_slots[i];
    if (slot.generation != g_generation || slot.address == 0) {
      if (slot.generation != g_generation) g_claimed[g_used++] = static_cast<uint32_t>(i);
      slot = {address, g_generation};
      return;
    }
  }
}

void onFree(const volatile void* p) {
  if (!g_tracking || p == nullptr || !pthread_equal(pthread_self(), g_thread)) return;
  const uintptr_t address = reinterpret_cast<uintptr_t>(p);
  for (size_t i = slotOf(address);; i = (i + 1) & (kSlots - 1)) {
    Slot& slot = g_slots[i];
    if (slot.generation != g_generation) return;  // not allocated in this input
    if (slot.address == address) {
      slot.address = 0;
      return;
    }
  }
}

void ignoreLiveBlocks() {
  if (__lsan_ignore_object == nullptr || g_slots == nullptr) return;
  for (size_t k = 0; k < g_used; ++k) {
    const Slot& slot = g_slots[g_claimed[k]];
    if (slot.address != 0) __lsan_ignore_object(reinterpret_cast<const void*>(slot.address));
  }
  if (g_overflow) {
    std::fprintf(stderr, "%s: too many blocks to track; a leak report may follow\n", g_target);
  }
}

[[noreturn]] void jumpBack(Outcome outcome) {
  if (g_jump == nullptr) std::abort();  // outside a guarded body: the real exit
  siglongjmp(*g_jump, static_cast<int>(outcome));
}

[[noreturn]] void onSegmenterFatal() { jumpBack(Outcome::segmenter_fatal); }
[[noreturn]] void onGlogFatal() { jumpBack(Outcome::glog_fatal); }

void printSummary() {
  char line[256];
  const int n = std::snprintf(
      line, sizeof line, "%s: %ld inputs, deliberate fatal exits: %ld segmenter, %ld normalizer\n",
      g_target, g_inputs, g_segmenter_fatal, g_glog_fatal);
  if (n <= 0) return;
  if (g_summary_fd >= 0 && write(g_summary_fd, line, static_cast<size_t>(n)) < 0) {
    // nothing left to report to
  }
  // The jobs of libFuzzer's fork mode each add their line here.
  if (const char* stats = std::getenv("FUZZ_STATS_FILE")) {
    const int fd = open(stats, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
      if (write(fd, line, static_cast<size_t>(n)) < 0) {
        // the summary on standard error still stands
      }
      close(fd);
    }
  }
}

}  // namespace

void initialize(const char* target_name) {
  g_target = target_name;
  // Matrix products stay on this thread: the allocation hooks and the
  // coverage of one input then belong to one thread.
  omp_set_num_threads(1);
  limonp::FatalReportHandler() = &onSegmenterFatal;
  // glog's type carries noreturn as a function-type attribute under clang.
  google::InstallFailureFunction(reinterpret_cast<google::logging_fail_func_t>(&onGlogFatal));
  if (__sanitizer_install_malloc_and_free_hooks != nullptr) {
    const size_t bytes = kSlots * sizeof(Slot) + kSlots / 2 * sizeof(uint32_t);
    void* table = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (table != MAP_FAILED) {
      g_slots = static_cast<Slot*>(table);
      g_claimed = reinterpret_cast<uint32_t*>(g_slots + kSlots);
      __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
    }
  }
  // libFuzzer may silence standard error later (-close_fd_mask); the
  // summary goes to the standard error of the start.
  g_summary_fd = dup(STDERR_FILENO);
  std::atexit(&printSummary);
}

Outcome runGuarded(void (*body)(void* context), void* context) {
  ++g_inputs;
  sigjmp_buf here;
  g_jump = &here;
  ++g_generation;
  g_used = 0;
  g_overflow = false;
  g_thread = pthread_self();
  g_tracking = g_slots != nullptr;
  const int jumped = sigsetjmp(here, 0);
  if (jumped == 0) body(context);
  g_tracking = false;
  g_jump = nullptr;
  const Outcome outcome = static_cast<Outcome>(jumped);
  if (outcome == Outcome::segmenter_fatal) ++g_segmenter_fatal;
  if (outcome == Outcome::glog_fatal) ++g_glog_fatal;
  if (outcome != Outcome::done) ignoreLiveBlocks();
  return outcome;
}

std::vector<std::string> split(const uint8_t* data, size_t size, const std::string& separator,
                               size_t max_parts) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t begin = 0;
  while (parts.size() + 1 < max_parts) {
    const size_t at = input.find(separator, begin);
    if (at == std::string::npos) break;
    parts.push_back(input.substr(begin, at - begin));
    begin = at + separator.size();
  }
  parts.push_back(input.substr(begin));
  return parts;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<float> asFloats(const uint8_t* data, size_t size) {
  std::vector<float> floats((size + sizeof(float) - 1) / sizeof(float), 0.0f);
  if (size > 0) std::memcpy(floats.data(), data, size);
  return floats;
}

}  // namespace fuzz
