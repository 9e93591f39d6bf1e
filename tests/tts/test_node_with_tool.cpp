// tts_node with the real pellucor_tts_tool on our engine: a cache miss is
// synthesized with a small English model and then played.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "node_fixture.h"

namespace {

using tts_test::NodeProcess;
using tts_test::TempDir;
using namespace std::chrono_literals;

TEST(NodeWithTool, CacheMissIsSynthesizedByTheToolAndPlayed) {
  TempDir dir;
  const std::string model = dir.file("tiny-en.bin");
  const std::string write_model = std::string(TTS_PYTHON) + " " + TTS_SOURCE_DIR +
                                  "/tools/write_model.py --preset tiny-en --out '" + model +
                                  "' >/dev/null";
  ASSERT_EQ(std::system(write_model.c_str()), 0);
  const std::string cache = dir.file("cache");
  ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);

  NodeProcess node({"--ros-args", "-p", "speaker_device_name:=null", "-p", "wav_path:=" + cache},
                   {"PATH=" + std::string(TTS_TOOL_DIR) + ":" + getenv("PATH"),
                    "PELLUCOR_TTS_MODEL=" + model, "PELLUCOR_TTS_CACHE_DIR=" + cache});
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

}  // namespace
