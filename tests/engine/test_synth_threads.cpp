// Synthesis on any number of threads gives the same bytes: every decoder
// kind with both duration predictors, on an input long enough for several
// decoder windows, decoded one window after the other (each layer sharing
// its pieces among the threads) and concurrently (small windows, one per
// thread at a time). Also bounds how far windowed samples stray from one pass.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SynthesizerTrn.h"
#include "thread_models.h"

namespace {

const char* const kModels[] = {"fix-hifigan", "fix-ms", "fix-istft", "fix-mbb",
                               "sdp-hifigan", "sdp-ms", "sdp-istft", "sdp-mbb"};
const int kThreadCounts[] = {2, 3, 8};


// Phones of the model's symbols, enough for several default windows
// (THREAD_TEST_PHONES: fewer under ThreadSanitizer, which is slow).
std::vector<int> longInput() {
  std::vector<int> ids;
  for (int i = 0; i < THREAD_TEST_PHONES; ++i) ids.push_back(1 + (i * 7 + i / 5) % 39);
  return ids;
}

class ThreadCount : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    model_ = thread_models::read(GetParam());
    ASSERT_FALSE(model_.empty()) << "no model " << GetParam();
    synth_ = std::make_unique<SynthesizerTrn>(model_.data(), static_cast<int>(model_.size() * 4));
    ASSERT_TRUE(synth_->isBuilt());
  }
  void TearDown() override { omp_set_num_threads(saved_threads_); }

  std::vector<int16_t> synthesize(int threads, int window) {
    omp_set_num_threads(threads);
    synth_->setDecoderWindow(window);
    const std::vector<int> ids = longInput();
    int length = 0;
    int16_t* samples = synth_->inferIds(ids.data(), static_cast<int>(ids.size()), 0, 1.0f, length);
    std::vector<int16_t> out;
    if (samples != nullptr) out.assign(samples, samples + length);
    std::free(samples);
    return out;
  }

  const int saved_threads_ = omp_get_max_threads();
  std::vector<float> model_;
  std::unique_ptr<SynthesizerTrn> synth_;
};

TEST_P(ThreadCount, SamplesAreTheSameBytesForAnyThreadCount) {
  // 0: the default windows (several, decoded in turn); 12: many small
  // windows, decoded concurrently on 2 or more threads.
  for (const int window : {0, 12}) {
    SCOPED_TRACE("window " + std::to_string(window));
    const std::vector<int16_t> one = synthesize(1, window);
    ASSERT_GT(one.size(), 1000u);
    for (const int threads : kThreadCounts) {
      EXPECT_EQ(synthesize(threads, window), one) << threads << " threads";
    }
  }
}

// Windows reproduce one pass within float rounding of the decoder's values:
// a sample can differ by one 16-bit step where that rounding crosses a step,
// which happens for a small share of the samples; never by more.
TEST_P(ThreadCount, WindowedSamplesStayWithinOneStepOfOnePass) {
  const std::vector<int16_t> one_pass = synthesize(3, -1);
  for (const int window : {0, 12}) {
    SCOPED_TRACE("window " + std::to_string(window));
    const std::vector<int16_t> windowed = synthesize(3, window);
    ASSERT_EQ(windowed.size(), one_pass.size());
    size_t differing = 0;
    for (size_t i = 0; i < windowed.size(); ++i) {
      const int diff = std::abs(windowed[i] - one_pass[i]);
      EXPECT_LE(diff, 1) << "sample " << i;
      if (diff != 0) ++differing;
    }
    EXPECT_LE(differing, windowed.size() / 100) << differing << " samples differ";
  }
}

// Two synthesizers on two threads of their own, each sharing its work with
// the pool (which serves one of them at a time, the other works alone), draw
// from the one noise generator: each gives its bytes of a lone synthesis.
// Under ThreadSanitizer this also shows that nothing is shared unguarded.
TEST(ConcurrentSynthesizers, TwoSynthesizersOnTwoThreadsGiveTheirOwnBytes) {
  const char* const names[] = {"sdp-hifigan", "sdp-mbb"};
  std::vector<float> models[2];
  std::unique_ptr<SynthesizerTrn> synths[2];
  std::vector<int16_t> alone[2];
  const std::vector<int> ids = longInput();
  auto synthesize = [&](int which) {
    int length = 0;
    int16_t* samples =
        synths[which]->inferIds(ids.data(), static_cast<int>(ids.size()), 0, 1.0f, length);
    std::vector<int16_t> out;
    if (samples != nullptr) out.assign(samples, samples + length);
    std::free(samples);
    return out;
  };
  for (int i = 0; i < 2; ++i) {
    models[i] = thread_models::read(names[i]);
    ASSERT_FALSE(models[i].empty()) << "no model " << names[i];
    synths[i] =
        std::make_unique<SynthesizerTrn>(models[i].data(), static_cast<int>(models[i].size() * 4));
    ASSERT_TRUE(synths[i]->isBuilt());
    synths[i]->setDecoderWindow(12);
    alone[i] = synthesize(i);
    ASSERT_GT(alone[i].size(), 1000u);
  }
  std::vector<int16_t> together[2][2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      omp_set_num_threads(3);
      for (auto& result : together[i]) result = synthesize(i);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    for (const auto& result : together[i]) EXPECT_EQ(result, alone[i]) << names[i];
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDecoder, ThreadCount, ::testing::ValuesIn(kModels),
                         thread_models::testName);

}  // namespace
