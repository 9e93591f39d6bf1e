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
#include <memory>
#include <string>
#include <vector>

#include "SynthesizerTrn.h"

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

const char* const kModels[] = {"fix-hifigan", "fix-ms", "fix-istft", "fix-mbb",
                               "sdp-hifigan", "sdp-ms", "sdp-istft", "sdp-mbb"};

std::vector<float> readModel(const std::string& name) {
  std::ifstream in(std::string(THREAD_MODELS) + name + ".bin", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  std::vector<float> floats(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), floats.size() * sizeof(float), reinterpret_cast<char*>(floats.data()));
  return floats;
}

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

struct Model {
  std::vector<float> floats;
  std::unique_ptr<SynthesizerTrn> synth;
  std::vector<int16_t> alone;  // the samples on one thread
};

TEST(ThreadLimit, FewerThreadsThanAskedForGiveTheSameBytes) {
  const int saved_threads = omp_get_max_threads();
  std::vector<Model> models;
  for (const char* name : kModels) {
    Model m;
    m.floats = readModel(name);
    ASSERT_FALSE(m.floats.empty()) << "no model " << name;
    m.synth =
        std::make_unique<SynthesizerTrn>(m.floats.data(), static_cast<int>(m.floats.size() * 4));
    ASSERT_TRUE(m.synth->isBuilt()) << name;
    m.synth->setDecoderWindow(12);  // many windows, shared among the threads
    m.alone = synthesize(*m.synth, 1);
    ASSERT_GT(m.alone.size(), 1000u) << name;
    models.push_back(std::move(m));
  }
  // Every synthesis asks for 8 threads, the caller and 7 of the pool. The
  // pool is the process's own: it keeps the threads of one step into the next.
  struct Step {
    const char* name;
    int creatable;  // threads that may start in this step; -1: any number
    int pool;       // pool threads after it
  };
  const Step steps[] = {
      {"no thread can start: the caller works alone", 0, 0},
      {"two can start", 2, 2},
      {"none more can start", 0, 2},
      {"three more can start", 3, 5},
      {"no limit", -1, 7},
  };
  const int created_before = created;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    refused = 0;
    creatable = step.creatable;
    for (size_t i = 0; i < models.size(); ++i) {
      EXPECT_EQ(synthesize(*models[i].synth, 8), models[i].alone) << kModels[i];
    }
    creatable = -1;
    EXPECT_EQ(created - created_before, step.pool);
    if (step.creatable >= 0) {
      EXPECT_GT(refused, 0) << "the limit was never reached";
    }
  }
  omp_set_num_threads(saved_threads);
}

}  // namespace
