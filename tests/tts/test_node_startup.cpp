// Start-up of the node: parameters, the PCM set-up and its failures, the
// order of the start-up steps and the start-up phrase.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "node_fixture.h"
#include "node_main.h"

namespace {

using tts_test::LogRecorder;
using tts_test::NodeHarness;
using tts_test::Status;
using tts_test::TempDir;
using namespace std::chrono_literals;

// Each test gets its own temporary directory and log recorder, and SetUp resets the global request
// counter so that the start-up phrase is request 0 whatever ran before it in this process.
class NodeStartup : public ::testing::Test {
 protected:
  void SetUp() override { tts::next_request_id = 0; }

  // Sends playback through the file plugin into out.raw and puts the cache in the same directory,
  // so a test can read back exactly what was played.
  std::vector<std::string> fileParameters() const {
    return {"speaker_device_name:=" + tts_test::fileDevice(dir.file("out.raw")),
            "wav_path:=" + dir.path()};
  }
  // The log texts from `lines` that are among `wanted`, in order.
  static std::vector<std::string> only(const std::vector<std::string>& lines,
                                       const std::set<std::string>& wanted) {
    // Keeps order and duplicates and drops every line not in `wanted`. The comparison below
    // therefore checks the relative order of the listed steps while other log lines may fall
    // between them.
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string& line) { return wanted.count(line) > 0; });
    return out;
  }

  TempDir dir;
  LogRecorder log;
};

// Only the device is overridden, so every other value read here is the declared default.
TEST_F(NodeStartup, DeclaresTheEightParametersWithTheirDefaults) {
  NodeHarness harness({"speaker_device_name:=null"}, tts_test::quietHooks());
  auto& node = harness.node();
  EXPECT_EQ(node.get_parameter("speaker_device_name").as_string(), "null");
  EXPECT_EQ(node.get_parameter("speaker_volume_percent").as_int(), 100);
  EXPECT_EQ(node.get_parameter("wav_path").as_string(), "");
  EXPECT_EQ(node.get_parameter("mixer_device_name").as_string(), "hw:rockchipes8388");
  EXPECT_EQ(node.get_parameter("speaker_rate").as_int(), 24000);
  EXPECT_EQ(node.get_parameter("speaker_channels").as_int(), 1);
  EXPECT_EQ(node.get_parameter("speaker_frames").as_int(), 19200);
  EXPECT_EQ(node.get_parameter("pcm_format").as_int(), 14);
  // The filename line comes from handling the start-up request, so the log is checked only after
  // that request has ended.
  ASSERT_TRUE(harness.status().waitFor({false, 0}, tts_test::kHangLimit));
  // The empty wav_path puts the cache under "/".
  EXPECT_TRUE(log.contains("filename is /机器人启动"));
  EXPECT_TRUE(
      log.contains("Info: speaker_device_name is null rate: 24000 channels: 1 frames: 19200 "
                   "pcm_format: 14"));
}

TEST_F(NodeStartup, StepsComeInOrderAndTheStartupPhraseIsRequestZero) {
  const std::string device = tts_test::fileDevice(dir.file("out.raw"));
  // Two rows of 240 frames make 480 frames. As one float channel of 4 bytes each, that is the 1920
  // bytes checked at the end.
  tts_test::writeCache(dir.path(), "机器人启动", {240, 240});
  {
    // The harness lives only in this block, so the node is gone before the log and out.raw are
    // checked.
    NodeHarness harness(fileParameters(), tts_test::quietHooks());
    ASSERT_TRUE(harness.status().waitFor({false, 0}, tts_test::kHangLimit));
    EXPECT_EQ(harness.status().statuses(), (std::vector<Status>{{true, 0}, {false, 0}}));
    // The device is still open after the phrase has played.
    EXPECT_EQ(harness.block().pcm() != nullptr, true);
  }
  // The mixer attach fails here, yet start-up goes on to "Speaker initialized": a mixer error does
  // not stop the node.
  const std::vector<std::string> expected = {
      "Info: speaker_device_name is " + device +
          " rate: 24000 channels: 1 frames: 19200 pcm_format: 14",
      "Try to load speaker: " + device,
      "pcm init",
      "Info: volume is 100",
      "Info: mixer_name is hw:rockchipes8388",
      "Error: snd_mixer_attach",
      "Speaker initialized",
      "speak_service created",
      "Publisher initialized",
      "receive request 机器人启动",
      "pthread is not exist",
      "do pthread_create",
      "do pthread_create success",
      "TTSControlBlock initialized",
  };
  EXPECT_EQ(only(log.texts(), {expected.begin(), expected.end()}), expected);
  EXPECT_TRUE(log.contains("Cache hit"));
  // The start-up phrase's two rows were written as they are.
  EXPECT_EQ(tts_test::readFile(dir.file("out.raw")).size(), 480u * 4u);
}

TEST_F(NodeStartup, DeviceThatCannotOpenIsTriedSixTimesWithFivePauses) {
  std::vector<unsigned> pauses;
  tts::TTSHooks hooks = tts_test::quietHooks();
  // Records each pause instead of sleeping. Six open attempts come with five pauses, one between
  // each pair.
  hooks.pause = [&](unsigned seconds) { pauses.push_back(seconds); };
  try {
    NodeHarness harness({"speaker_device_name:=hw:NoSuchCard,7"}, hooks);
    FAIL() << "the start-up must fail";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "initSpeaker failed");
  }
  EXPECT_EQ(pauses, std::vector<unsigned>(5, 5u));
  int open_errors = 0;
  // rfind with position 0 tests whether the line starts with the prefix.
  for (const auto& line : log.texts()) open_errors += line.rfind("Error: snd_pcm_open ", 0) == 0;
  EXPECT_EQ(open_errors, 6);
  // Nothing after the failed set-up happens.
  EXPECT_FALSE(log.contains("pcm init"));
  EXPECT_FALSE(log.contains("speak_service created"));
  EXPECT_FALSE(log.contains("receive request 机器人启动"));
}

TEST_F(NodeStartup, ProgramExitsNonZeroWhenTheSpeakerCannotStart) {
  int pauses = 0;
  tts::TTSHooks hooks = tts_test::quietHooks();
  hooks.pause = [&](unsigned) { ++pauses; };
  // argv gets no trailing null pointer; argc is 4. arg.data() gives the mutable char* that
  // runTtsNode takes.
  std::vector<std::string> args = {"tts_node", "--ros-args", "-p",
                                   "speaker_device_name:=hw:NoSuchCard,7"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  testing::internal::CaptureStderr();
  const int status = tts::runTtsNode(static_cast<int>(argv.size()), argv.data(), hooks);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_NE(errors.find("initSpeaker failed\n"), std::string::npos);
  EXPECT_EQ(pauses, 5);
  // The failed start leaves the ROS context shut down.
  EXPECT_FALSE(rclcpp::ok());
}

TEST_F(NodeStartup, IntegerParametersOutsideTheirMembersAreRefused) {
  // The values at 2^31 and 2^32 and at -2^31-1 are each just outside a 32-bit range, and the
  // negative values are refused for rate, channels and frames.
  const std::vector<std::string> cases = {
      "speaker_rate:=-1",        "speaker_rate:=4294967296",
      "speaker_channels:=-2",    "speaker_channels:=9223372036854775807",
      "speaker_frames:=-19200",  "pcm_format:=2147483648",
      "pcm_format:=-2147483649",
  };
  for (const auto& parameter : cases) {
    SCOPED_TRACE(parameter);
    log.clear();
    EXPECT_THROW(NodeHarness({"speaker_device_name:=null", parameter}, tts_test::quietHooks()),
                 std::runtime_error);
    // Each refusal writes exactly one error line and stops before the PCM set-up.
    EXPECT_EQ(log.countErrors(), 1);
    EXPECT_FALSE(log.contains("pcm init"));
  }
}

TEST_F(NodeStartup, OverridesOfTheWrongTypeAreRefused) {
  // 99999999999999999999 is too large for a 64-bit integer, so it fails the type check like the
  // non-integer texts and does not fail the range check.
  const std::vector<std::string> cases = {
      "speaker_rate:=fast",
      "speaker_rate:=24000.5",
      "speaker_volume_percent:=true",
      "wav_path:=42",
      "speaker_frames:=99999999999999999999",
  };
  for (const auto& parameter : cases) {
    SCOPED_TRACE(parameter);
    EXPECT_THROW(NodeHarness({"speaker_device_name:=null", parameter}, tts_test::quietHooks()),
                 rclcpp::exceptions::InvalidParameterTypeException);
  }
}

TEST_F(NodeStartup, PcmFormatOnlyChangesTheLogLine) {
  // pcm_format:=2 shows up in the log line, yet the open device still reports FLOAT_LE: the
  // parameter is not applied to the hardware parameters.
  NodeHarness harness({"speaker_device_name:=null", "pcm_format:=2"}, tts_test::quietHooks());
  EXPECT_TRUE(log.contains(
      "Info: speaker_device_name is null rate: 24000 channels: 1 frames: 19200 pcm_format: 2"));
  snd_pcm_hw_params_t* params = nullptr;
  // snd_pcm_hw_params_alloca puts the parameter block on the stack; it is freed when the test
  // returns.
  snd_pcm_hw_params_alloca(&params);
  ASSERT_EQ(snd_pcm_hw_params_current(harness.block().pcm(), params), 0);
  snd_pcm_format_t format;
  ASSERT_EQ(snd_pcm_hw_params_get_format(params, &format), 0);
  EXPECT_EQ(format, SND_PCM_FORMAT_FLOAT_LE);
}

TEST_F(NodeStartup, ChannelsTheDeviceRefusesFailTheStartup) {
  // The file plugin's "null" slave takes any channel count up to its limit.
  EXPECT_THROW(
      NodeHarness({"speaker_device_name:=null", "speaker_channels:=0"}, tts_test::quietHooks()),
      std::runtime_error);
  // Zero channels is refused by the device in the channel set-up step, and that failure ends the
  // start-up with runtime_error.
  EXPECT_TRUE(log.contains("Error: snd_pcm_hw_params_set_channels"));
}

}  // namespace
