// The mixer volume, set through ALSA on the sound server's volume (exposed
// as a "PCM" element by the control "pcmremap") and read back through ALSA.
#include <gtest/gtest.h>

#include "node_fixture.h"

namespace {

using tts_test::LogRecorder;
using tts_test::NodeHarness;
using tts_test::TempDir;
using namespace std::chrono_literals;

class PulseMixer : public ::testing::Test {
 protected:
  // Every node begins by playing the start-up phrase, so it is cached here as a single zero row.
  void SetUp() override {
    tts_test::usePrivatePulse();
    tts_test::writeCache(cache.path(), "机器人启动", {0});
  }

  // Resets the id counter so the start-up phrase gets id 0, then waits until that phrase reports
  // not speaking. Passing clear_log as false keeps the start-up log lines, which the clamping test
  // searches.
  void start(const std::vector<std::string>& extra = {}, bool clear_log = true) {
    std::vector<std::string> parameters = {"speaker_device_name:=null", "wav_path:=" + cache.path(),
                                           "mixer_device_name:=pcmremap"};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    tts::next_request_id = 0;
    harness = std::make_unique<NodeHarness>(parameters, tts_test::quietHooks());
    ASSERT_TRUE(harness->status().waitFor({false, 0}, tts_test::kHangLimit));
    if (clear_log) log.clear();
  }

  TempDir cache;
  LogRecorder log;
  std::unique_ptr<NodeHarness> harness;
};

// Opens its own mixer on the device and reads the front-left playback volume of the "PCM" element.
// It returns -1 if attaching, registering, loading or finding the element fails, and after a
// successful open it closes the mixer on every path.
long readMixerVolume(const char* device) {
  snd_mixer_t* mixer = nullptr;
  long value = -1;
  if (snd_mixer_open(&mixer, 0) < 0) return value;
  snd_mixer_selem_id_t* id = nullptr;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_name(id, "PCM");
  if (snd_mixer_attach(mixer, device) == 0 &&
      snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 && snd_mixer_load(mixer) == 0) {
    if (snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, id)) {
      snd_mixer_selem_get_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, &value);
    }
  }
  snd_mixer_close(mixer);
  return value;
}

TEST_F(PulseMixer, VolumeIsSetOnTheMixerAndReadsBack) {
  start();
  // The raw range runs from 0 to 65536. -5 and 150 clamp to the two ends, 50 gives 65536 * 50 /
  // 100 = 32768, and 1 gives 655.36, truncated to 655.
  const std::vector<std::pair<int, long>> cases = {{-5, 0},      {0, 0},       {50, 32768},
                                                   {100, 65536}, {150, 65536}, {1, 655}};
  for (const auto& [percent, raw] : cases) {
    SCOPED_TRACE(percent);
    EXPECT_EQ(harness->block().setVolume("pcmremap", percent), 0);
    EXPECT_EQ(readMixerVolume("pcmremap"), raw);
  }
}

TEST_F(PulseMixer, StartupVolumeIsClampedInSixtyFourBits) {
  // 4294967346 is 2^32 + 50. Cut to 32 bits it would read as 50 and give 32768, so a result of
  // 65536 shows the clamp works on the full 64-bit value. 25 gives 65536 / 4 = 16384.
  const std::vector<std::pair<std::string, long>> cases = {{"9223372036854775807", 65536},
                                                           {"-9223372036854775808", 0},
                                                           {"4294967346", 65536},
                                                           {"25", 16384}};
  for (const auto& [value, raw] : cases) {
    SCOPED_TRACE(value);
    log.clear();
    start({"speaker_volume_percent:=" + value}, false);
    // The node is destroyed before the read, so the value read is what its start-up left on the
    // device.
    harness.reset();
    EXPECT_EQ(readMixerVolume("pcmremap"), raw);
    // The log shows the value as given, before clamping.
    EXPECT_TRUE(log.contains("Info: volume is " + value));
    EXPECT_EQ(log.countErrors(), 0);
  }
}

TEST(RawVolume, PercentOfTheRangeTruncatedTowardZero) {
  struct Case {
    long min, max;
    int percent;
    long raw;
  };
  // The cases fit min + (max - min) * percent / 100, truncated. 255 * 50 / 100 = 127.5 gives 127,
  // and -100 + 100 * 33 / 100 gives -67. The full 32-bit range at 100 must return max exactly.
  const std::vector<Case> cases = {
      {0, 255, 50, 127},
      {-100, 0, 50, -50},
      {0, 255, 0, 0},
      {0, 255, 100, 255},
      {-100, 0, 33, -67},
      {0, 65536, 1, 655},
      {-2147483648L, 2147483647L, 100, 2147483647L},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tts::rawVolume(c.min, c.max, c.percent), c.raw)
        << c.min << ".." << c.max << " " << c.percent;
  }
}

}  // namespace
