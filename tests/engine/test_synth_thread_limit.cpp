// A synthesis whose pool cannot start every thread it asks for (a process or
// thread limit: ulimit -u, a container's pids limit) carries on with the
// threads it has, to the same bytes. Thread creation is refused here by a
// pthread_create of this program's own, which stands in front of the C
// library's for every caller, std::thread included.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SynthesizerTrn.h"
#include "thread_models.h"

namespace {

// Threads that may still be created; -1: any number.
std::atomic<int> creatable{-1};
std::atomic<int> created{0};
std::atomic<int> refused{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  static const CreateFn next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  int left = creatable.load();
  while (left != -1) {
    if (left == 0) {
      ++refused;
      return EAGAIN;
    }
    if (creatable.compare_exchange_weak(left, left - 1)) break;
  }
  const int result = next(thread, attr, start, arg);
  if (result == 0) ++created;
  return result;
}

namespace {

// Every decoder kind, both duration predictors.
const char* const kModels[] = {"fix-hifigan", "sdp-ms", "fix-istft", "sdp-mbb"};


std::vector<int16_t> synthesize(SynthesizerTrn& synth, int threads) {
  omp_set_num_threads(threads);
  std::vector<int> ids;
  for (int i = 0; i < THREAD_TEST_PHONES; ++i) ids.push_back(1 + (i * 7 + i / 5) % 39);
  int length = 0;
  int16_t* samples = synth.inferIds(ids.data(), static_cast<int>(ids.size()), 0, 1.0f, length);
  std::vector<int16_t> out;
  if (samples != nullptr) out.assign(samples, samples + length);
  std::free(samples);
  return out;
}

class ThreadLimit : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { omp_set_num_threads(saved_threads_); }
  const int saved_threads_ = omp_get_max_threads();
};

TEST_P(ThreadLimit, FewerThreadsThanAskedForGiveTheSameBytes) {
  std::vector<float> model = thread_models::read(GetParam());
  ASSERT_FALSE(model.empty()) << "no model " << GetParam();
  SynthesizerTrn synth(model.data(), static_cast<int>(model.size() * 4));
  ASSERT_TRUE(synth.isBuilt());
  synth.setDecoderWindow(12);  // many windows, shared among the threads
  const std::vector<int16_t> alone = synthesize(synth, 1);
  ASSERT_GT(alone.size(), 1000u);
  // Every synthesis asks for 8 threads, the caller and 7 of the pool. The
  // pool is the process's own and keeps its threads from one step (and one
  // case) to the next; only the pool creates threads here.
  constexpr int kHelpers = 7;
  struct Step {
    const char* name;
    int creatable;  // threads that may start in this step; -1: any number
  };
  const Step steps[] = {
      {"no thread can start", 0},  {"two can start", 2}, {"none more can start", 0},
      {"three more can start", 3}, {"no limit", -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int pool = created;
    const int expected = step.creatable < 0 ? kHelpers : std::min(kHelpers, pool + step.creatable);
    refused = 0;
    creatable = step.creatable;
    EXPECT_EQ(synthesize(synth, 8), alone);
    creatable = -1;
    EXPECT_EQ(created, expected) << "pool threads";
    if (expected < kHelpers) {
      EXPECT_GT(refused, 0) << "the limit was never reached";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDecoder, ThreadLimit, ::testing::ValuesIn(kModels),
                         thread_models::testName);

}  // namespace
