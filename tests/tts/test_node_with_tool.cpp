// tts_node with the real pellucor_tts_tool on our engine: a cache miss is
// synthesized with a small English model and then played.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>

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

  std::unique_ptr<NodeProcess> startNode() const {
    return std::make_unique<NodeProcess>(
        std::vector<std::string>{"--ros-args", "-p", "speaker_device_name:=null", "-p",
                                 "wav_path:=" + cache},
        std::vector<std::string>{"PATH=" + std::string(TTS_TOOL_DIR) + ":" + getenv("PATH"),
                                 "PELLUCOR_TTS_MODEL=" + model, "PELLUCOR_TTS_CACHE_DIR=" + cache});
  }

  TempDir dir;
  const std::string model = dir.file("tiny-en.bin");
  const std::string cache = dir.file("cache");
};

TEST_F(NodeWithTool, CacheMissIsSynthesizedByTheToolAndPlayed) {
  const auto started = startNode();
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

// A synthesis of seconds: eight names of 250 bytes of words.
std::string longText() {
  const std::string words =
      std::string("hello world this is a long text to say ").append(250, 'a').substr(0, 250);
  std::string text;
  for (int i = 0; i < 8; ++i) text += (i ? "/" : "") + words;
  return text;
}

// The tool ends when the node ends, however it ends, and leaves nothing.
TEST_F(NodeWithTool, NoSynthesisOutlivesTheNode) {
  struct Case {
    const char* name;
    int signal_number;
    int status;
  };
  const std::vector<Case> cases = {
      {"SIGHUP (its terminal closed)", SIGHUP, 0},
      {"SIGKILL (or a crash)", SIGKILL, 128 + SIGKILL},
  };
  tts_test::writeCache(cache, "机器人启动", {0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = startNode();
    NodeProcess& node = *started;
    ASSERT_TRUE(
        node.waitForOutput("[speak_status] {speaking: false, id: 0}\n", tts_test::kHangLimit))
        << node.errors();
    node.writeLine(longText());
    const pid_t tool = tts_test::waitForChild(node.pid(), tts_test::kHangLimit);
    ASSERT_GT(tool, 0) << node.errors();
    // A killed node cannot stop its command: held still meanwhile, the
    // tool cannot finish its synthesis before the node is gone, wherever it
    // was (even before its first instruction).
    const bool hold = c.signal_number == SIGKILL;
    if (hold) kill(tool, SIGSTOP);
    node.signal(c.signal_number);
    EXPECT_EQ(node.wait(tts_test::kHangLimit), c.status);
    if (hold) kill(tool, SIGCONT);
    EXPECT_TRUE(tts_test::waitUntilGone(tool, tts_test::kHangLimit))
        << "the tool outlived the node";
    EXPECT_EQ(tts_test::listTree(cache), std::vector<std::string>{"机器人启动"});
  }
}

}  // namespace
