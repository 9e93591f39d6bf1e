// tts_node with the real pellucor_tts_tool on our engine: a cache miss is
// synthesized with a small English model and then played.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "node_fixture.h"

namespace {

using tts_test::NodeProcess;
using tts_test::TempDir;
using namespace std::chrono_literals;

// A small English model and a cache directory for the node and the tool.
class NodeWithTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string write_model = std::string(TTS_PYTHON) + " " + TTS_SOURCE_DIR +
                                    "/tools/write_model.py --preset tiny-en --out '" + model +
                                    "' >/dev/null";
    ASSERT_EQ(std::system(write_model.c_str()), 0);
    ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
  }

  std::unique_ptr<NodeProcess> startNode(const std::string& cache_dir,
                                         const std::string& length_scale = "1") const {
    return std::make_unique<NodeProcess>(
        std::vector<std::string>{"--ros-args", "-p", "speaker_device_name:=null", "-p",
                                 "wav_path:=" + cache_dir},
        std::vector<std::string>{"PATH=" + std::string(TTS_TOOL_DIR) + ":" + getenv("PATH"),
                                 "PELLUCOR_TTS_MODEL=" + model,
                                 "PELLUCOR_TTS_CACHE_DIR=" + cache_dir,
                                 "PELLUCOR_TTS_LENGTH_SCALE=" + length_scale});
  }

  TempDir dir;
  const std::string model = dir.file("tiny-en.bin");
  const std::string cache = dir.file("cache");
};

TEST_F(NodeWithTool, CacheMissIsSynthesizedByTheToolAndPlayed) {
  const auto started = startNode(cache);
  NodeProcess& node = *started;
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", 30s))
      << node.errors();
  node.writeLine("hello world");
  ASSERT_TRUE(node.waitForOutput("[speak_status] {speaking: false, id: 1}\n", 30s))
      << node.errors();
  node.interrupt();
  EXPECT_EQ(node.wait(10s), 0);

  const std::string errors = node.errors();
  EXPECT_NE(errors.find("Cache missing, start predict"), std::string::npos);
  // The English model speaks "hello world"; the Chinese start-up phrase gives
  // it nothing to say, so that one stays a miss.
  const auto contents = tts::readCacheFile(cache + "/hello world");
  ASSERT_EQ(contents.status, tts::CacheFileStatus::ok);
  ASSERT_FALSE(contents.rows.empty());
  const std::string row = std::to_string(contents.rows[0].size());
  EXPECT_NE(errors.find("de_padded wav size: " + row + ", snd_pcm_writei result: " + row),
            std::string::npos);
}

// Twelve names of 250 bytes of words: spoken slowly, a synthesis of many
// seconds, far longer than the test takes to signal the node once the tool
// runs.
std::string longText() {
  std::string words;
  while (words.size() < 250) words += "hello world this is a long text to say ";
  words.resize(250);
  std::string text;
  for (int i = 0; i < 12; ++i) text += (i ? "/" : "") + words;
  return text;
}
constexpr const char* kSlowSpeech = "20";

// The tool ends when the node ends, however it ends, and leaves nothing.
TEST_F(NodeWithTool, NoSynthesisOutlivesTheNode) {
  struct Case {
    const char* name;
    int signal_number;
    int status;
  };
  const std::vector<Case> cases = {
      {"SIGHUP (its terminal closed)", SIGHUP, 0},
      {"SIGKILL (or a crash) as the tool starts", SIGKILL, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cache of the case's own: a file the tool left would make the next
    // case a cache hit.
    const std::string cache_dir = dir.file("cache-" + std::to_string(c.signal_number));
    ASSERT_EQ(mkdir(cache_dir.c_str(), 0755), 0);
    tts_test::writeCache(cache_dir, "机器人启动", {0});
    const auto started = startNode(cache_dir, kSlowSpeech);
    NodeProcess& node = *started;
    ASSERT_TRUE(
        node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
        << node.errors();
    node.writeLine(longText());
    const pid_t tool = tts_test::waitForChild(node.pid(), tts_test::kHangLimit);
    ASSERT_GT(tool, 0) << node.errors();
    // Wherever the tool is now, even before its first instruction, it must
    // end with the node. (Holding it still with SIGSTOP would not show
    // that: the end of the node orphans the tool's stopped process group,
    // which the kernel then ends with SIGHUP.)
    const auto before = std::chrono::steady_clock::now();
    node.signal(c.signal_number);
    EXPECT_EQ(node.wait(tts_test::kHangLimit), c.status);
    EXPECT_TRUE(tts_test::waitUntilGone(tool, tts_test::kHangLimit))
        << "the tool outlived the node";
    printf("%s: the tool ended %.0f ms after the signal\n", c.name,
           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
               .count());
    EXPECT_EQ(tts_test::listTree(cache_dir), std::vector<std::string>{"机器人启动"});
  }
}

}  // namespace
