// pellucor_tts_tool without the engine: configuration, conversion of the
// engine's samples to cache rows, and the cache file it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <new>
#include <stdexcept>
#include <thread>

#include "node_fixture.h"
#include "tool.h"

namespace {

// Set in a child process: its writes (the cache file's, which call write()
// defined below) then go 4 KiB at a time, 10 ms apart, and the first one is
// announced on this descriptor.
int slow_write_notify_fd = -1;

}  // namespace

// Replaces write() for the whole test binary. Outside a marked child, it forwards straight to the
// system call. In the child, the first call sends one byte on slow_write_notify_fd, and every call
// sleeps 10 ms and writes at most 4096 bytes, so callers see short writes. The raw syscall is used
// so this function never calls itself. `announced` is static, so after fork each process has its
// own copy.
extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  if (slow_write_notify_fd < 0) return syscall(SYS_write, fd, buffer, size);
  static bool announced = false;
  if (!announced) {
    announced = true;
    const char byte = 1;
    syscall(SYS_write, slow_write_notify_fd, &byte, 1);
  }
  usleep(10000);
  return syscall(SYS_write, fd, buffer, std::min<size_t>(size, 4096));
}

namespace {

using namespace std::chrono_literals;

using tts::ToolConfig;
using tts_test::TempDir;

// Builds a tts::Environment from a map captured by value. The returned c_str() pointers stay valid
// as long as the function object lives, and a name that is not in the map yields nullptr.
tts::Environment environmentOf(const std::map<std::string, std::string>& values) {
  return [values](const char* name) -> const char* {
    auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.c_str();
  };
}

TEST(ToolConfig, ReadsTheEnvironment) {
  ToolConfig config;
  std::string error;
  ASSERT_TRUE(tts::readToolConfig(environmentOf({{"PELLUCOR_TTS_MODEL", "/m.bin"},
                                                 {"PELLUCOR_TTS_CACHE_DIR", "/cache"},
                                                 {"PELLUCOR_TTS_SPEAKER", "3"},
                                                 {"PELLUCOR_TTS_RATE", "48000"},
                                                 {"PELLUCOR_TTS_CHANNELS", "2"},
                                                 {"PELLUCOR_TTS_LENGTH_SCALE", "1.25"},
                                                 {"PELLUCOR_TTS_ROW_FRAMES", "100"}}),
                                  config, error))
      << error;
  EXPECT_EQ(config.model_path, "/m.bin");
  EXPECT_EQ(config.cache_dir, "/cache");
  EXPECT_EQ(config.speaker, 3);
  EXPECT_EQ(config.rate, 48000u);
  EXPECT_EQ(config.channels, 2u);
  EXPECT_FLOAT_EQ(config.length_scale, 1.25f);
  EXPECT_EQ(config.row_frames, 100u);

  // Only the model and cache directory are given here; rate 24000, one channel and speaker 0 are
  // the defaults.
  ToolConfig defaults;
  ASSERT_TRUE(tts::readToolConfig(
      environmentOf({{"PELLUCOR_TTS_MODEL", "m"}, {"PELLUCOR_TTS_CACHE_DIR", "c"}}), defaults,
      error));
  EXPECT_EQ(defaults.rate, 24000u);
  EXPECT_EQ(defaults.channels, 1u);
  EXPECT_EQ(defaults.speaker, 0);
}

TEST(ToolConfig, RefusesMissingAndMalformedValues) {
  const std::map<std::string, std::string> base = {{"PELLUCOR_TTS_MODEL", "m"},
                                                   {"PELLUCOR_TTS_CACHE_DIR", "c"}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PELLUCOR_TTS_MODEL", ""},           {"PELLUCOR_TTS_CACHE_DIR", ""},
      {"PELLUCOR_TTS_RATE", "fast"},        {"PELLUCOR_TTS_RATE", "99999999999999999999"},
      {"PELLUCOR_TTS_RATE", "-24000"},      {"PELLUCOR_TTS_CHANNELS", "0"},
      {"PELLUCOR_TTS_SPEAKER", "-1"},       {"PELLUCOR_TTS_LENGTH_SCALE", "0"},
      {"PELLUCOR_TTS_LENGTH_SCALE", "nan"}, {"PELLUCOR_TTS_ROW_FRAMES", "12x"},
  };
  // Each case changes one variable on top of a valid base, so the refusal can only come from that
  // value, and the error text must not be empty.
  for (const auto& [name, value] : cases) {
    auto values = base;
    values[name] = value;
    ToolConfig config;
    std::string error;
    EXPECT_FALSE(tts::readToolConfig(environmentOf(values), config, error)) << name << "=" << value;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ToolRows, ConvertsRateChannelsAndRows) {
  // Samples are scaled by 1/32768: 16384 → 0.5, -32768 → -1.0, 8192 → 0.25. With row_frames 3, the
  // four frames split into rows of 3 and 1.
  const std::vector<int16_t> pcm = {0, 16384, -32768, 8192};
  ToolConfig same_rate;
  same_rate.rate = 16000;
  same_rate.row_frames = 3;
  EXPECT_EQ(tts::pcmToCacheRows(pcm, same_rate), (tts::AudioRows{{0.0f, 0.5f, -1.0f}, {0.25f}}));

  // With two channels, each mono sample is written once per channel. One frame is then two floats,
  // and ten frames per row leave both frames in one row.
  ToolConfig stereo = same_rate;
  stereo.channels = 2;
  stereo.row_frames = 10;
  EXPECT_EQ(tts::pcmToCacheRows({16384, -16384}, stereo),
            (tts::AudioRows{{0.5f, 0.5f, -0.5f, -0.5f}}));

  // 16 kHz to 24 kHz: half-way samples are interpolated.
  ToolConfig faster;
  faster.row_frames = 100;
  const auto rows = tts::pcmToCacheRows({0, 16384}, faster);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_FLOAT_EQ(rows[0][1], 1.0f / 3.0f);

  ToolConfig any;
  EXPECT_TRUE(tts::pcmToCacheRows({}, any).empty());
  // One second of 16 kHz samples gives 24000 frames at the default rate. The first row holds 4800
  // of them, so the default row length is 4800 frames.
  EXPECT_EQ(tts::pcmToCacheRows(std::vector<int16_t>(16000), any)[0].size(), 4800u);
}

class Tool : public ::testing::Test {
 protected:
  // Builds argv with the program name first. The char pointers point into `all`, which outlives
  // the call. The environment sets the rate to 16000, so the engine's samples map one to one to
  // values, as LeavesTheCacheFileTheNodeReads expects.
  int run(const std::vector<std::string>& args, tts::Synthesize synthesize) {
    std::vector<std::string> all = {"pellucor_tts_tool"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    return tts::runTool(static_cast<int>(argv.size()), argv.data(),
                        environmentOf({{"PELLUCOR_TTS_MODEL", "model.bin"},
                                       {"PELLUCOR_TTS_CACHE_DIR", dir.path()},
                                       {"PELLUCOR_TTS_RATE", "16000"}}),
                        std::move(synthesize));
  }

  // Synthesizes one sample for every text and notes the text.
  tts::Synthesize recordingEngine() {
    return [this](const ToolConfig&, const std::string& text, std::vector<int16_t>& pcm,
                  std::string&) {
      synthesized.push_back(text);
      pcm = {16384};
      return true;
    };
  }

  TempDir dir;
  std::vector<std::string> synthesized;
};

TEST_F(Tool, LeavesTheCacheFileTheNodeReads) {
  auto engine = [this](const ToolConfig& config, const std::string& text, std::vector<int16_t>& pcm,
                       std::string&) {
    EXPECT_EQ(config.model_path, "model.bin");
    synthesized.push_back(text);
    pcm = {16384, -16384};
    return true;
  };
  // The text, with its slash and non-ASCII bytes, becomes a path relative to the cache directory,
  // read back through dir.file(text).
  EXPECT_EQ(run({"你好 world/sub"}, engine), 0);
  EXPECT_EQ(synthesized, std::vector<std::string>{"你好 world/sub"});
  const auto contents = tts::readCacheFile(dir.file("你好 world/sub"));
  EXPECT_EQ(contents.status, tts::CacheFileStatus::ok);
  EXPECT_EQ(contents.rows, (tts::AudioRows{{0.5f, -0.5f}}));
}

TEST_F(Tool, FailuresLeaveNoFile) {
  auto engine = [this](const ToolConfig&, const std::string& text, std::vector<int16_t>&,
                       std::string& error) {
    synthesized.push_back(text);
    error = "no audio";
    return false;
  };
  // Exit status 2 covers a missing argument, extra arguments, a path that climbs out of the cache,
  // and an empty text. All of these are refused before the engine is called, as `synthesized`
  // stays empty. Status 1 is a failed synthesis, and it leaves no file.
  EXPECT_EQ(run({}, engine), 2);
  EXPECT_EQ(run({"a", "b"}, engine), 2);
  EXPECT_EQ(run({"../outside"}, engine), 2);
  EXPECT_EQ(run({""}, engine), 2);
  EXPECT_TRUE(synthesized.empty());
  EXPECT_EQ(run({"fails"}, engine), 1);
  EXPECT_FALSE(tts_test::fileExists(dir.file("fails")));
}

TEST_F(Tool, TextWithAnEmptyLastComponentIsRefusedAndCreatesNothing) {
  const tts::Synthesize engine = recordingEngine();
  for (const std::string text : {"你好/", "greetings/你好/", "/"}) {
    SCOPED_TRACE(text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({text}, engine), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ends in \"/\""), std::string::npos);
    // Not even an intermediate directory such as "greetings" may be created for a refused text.
    EXPECT_TRUE(tts_test::listTree(dir.path()).empty());
  }
  EXPECT_TRUE(synthesized.empty());
  // Nothing poisons the text without the slash.
  EXPECT_EQ(run({"你好"}, engine), 0);
  EXPECT_EQ(tts::readCacheFile(dir.file("你好")).status, tts::CacheFileStatus::ok);
}

// Each cache file belongs to one text, and a name that cannot exist costs
// no synthesis.
TEST_F(Tool, TextsWithoutAFileOfTheirOwnAreRefusedBeforeSynthesis) {
  const tts::Synthesize engine = recordingEngine();
  for (const auto& [text, message] : tts_test::textsWithoutACacheFileOfTheirOwn()) {
    SCOPED_TRACE(text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({text}, engine), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(message), std::string::npos);
    EXPECT_TRUE(tts_test::listTree(dir.path()).empty());
  }
  EXPECT_TRUE(synthesized.empty());
  // The longest name the file system allows is written.
  EXPECT_EQ(run({std::string(255, 'x')}, engine), 0);
  EXPECT_EQ(run({"3/4"}, engine), 0);
  EXPECT_EQ(tts_test::listTree(dir.path()),
            (std::vector<std::string>{"3", "3/4", std::string(255, 'x')}));
}

TEST_F(Tool, TextsWhoseFileCannotExistBesideTheCacheAreRefusedBeforeSynthesis) {
  const tts::Synthesize engine = recordingEngine();
  for (const auto& conflict : tts_test::textsInConflictWithTheCache()) {
    SCOPED_TRACE(conflict.text);
    // First caches the text that conflicts, then checks that the conflicting text is refused
    // without changing the tree.
    ASSERT_EQ(run({conflict.cached}, engine), 0);
    const auto before = tts_test::listTree(dir.path());
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({conflict.text}, engine), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(conflict.message), std::string::npos);
    EXPECT_EQ(tts_test::listTree(dir.path()), before);
    // The last synthesized text is the cached one from this iteration, so the refused text never
    // reached the engine.
    EXPECT_NE(synthesized.back(), conflict.text) << "synthesized";
  }
}

// A command stopped as the node stops it (SIGTERM, SIGKILL after the grace)
// while it writes a large file slowly leaves nothing in the cache.
TEST_F(Tool, StoppedWhileWritingLeavesNothing) {
  // The child announces its first write on this pipe. That way SIGTERM arrives while the cache
  // file is being written, not before.
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(started[0]);
    // Turns on the slowed write() in this child only; the parent's writes stay unchanged.
    slow_write_notify_fd = started[1];
    auto engine = [](const ToolConfig&, const std::string&, std::vector<int16_t>& pcm,
                     std::string&) {
      pcm.assign(400000, 1000);  // 2.4 MB of rows: a minute of slow writes
      return true;
    };
    // _exit skips the forked copy's static destructors and atexit handlers, so this copy of the
    // test program ends without reporting anything itself.
    _exit(run({"new/dirs/text"}, engine));
  }
  close(started[1]);
  char byte;
  ASSERT_EQ(read(started[0], &byte, 1), 1) << "the child did not start writing";
  close(started[0]);
  kill(child, SIGTERM);
  // Gives the child 500 ms to end after SIGTERM, then sends SIGKILL and reaps it, as the node
  // would after its grace.
  const auto deadline = std::chrono::steady_clock::now() + 500ms;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // The tree must be empty: no partial file and no "new/dirs" directories.
  EXPECT_EQ(tts_test::listTree(dir.path()), std::vector<std::string>{});
}

// The tool's tie to the node that starts it, in processes of the test's own:
// "node" forks "tool", which ties itself and reports; then "node" is killed.
TEST(ToolParent, EndsWhenTheProcessThatStartedItEnds) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t node = fork();
  ASSERT_GE(node, 0);
  if (node == 0) {
    // The grandchild plays the tool and the intermediate process plays the node. Only the node's
    // pid is known to the test until the tool reports its own.
    if (fork() == 0) {
      if (!tts::endWithParent()) _exit(1);
      const pid_t tool = getpid();
      // This write goes through the replacement write(), which forwards straight to the system
      // call because no notify descriptor is set in this process.
      if (write(ready[1], &tool, sizeof tool) != sizeof tool) _exit(1);
      while (true) pause();
    }
    while (true) pause();
  }
  close(ready[1]);
  pid_t tool = 0;
  ASSERT_EQ(read(ready[0], &tool, sizeof tool), static_cast<ssize_t>(sizeof tool));
  close(ready[0]);
  // Killing and reaping the node ends the tool's parent. The tool must end within the hang limit.
  kill(node, SIGKILL);
  waitpid(node, nullptr, 0);
  EXPECT_TRUE(tts_test::waitUntilGone(tool, tts_test::kHangLimit)) << "the tool outlived its node";
  // Ensures the tool does not outlive the test if the expectation failed.
  kill(tool, SIGKILL);
}

// A node that ended before the tool could tie itself sent it nothing; the
// output pipe that nobody reads any more tells.
TEST(ToolParent, DoesNotStartWhenNothingReadsItsOutputAnyMore) {
  for (const bool reader_gone : {false, true}) {
    SCOPED_TRACE(reader_gone ? "reader gone" : "reader there");
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    // Closing the read end before fork means no process holds it, so the tool's stdout is a pipe
    // nobody can read.
    if (reader_gone) close(output[0]);
    const pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
      dup2(output[1], STDOUT_FILENO);
      // Exit status 1 means endWithParent refused to start; 0 means it tied itself.
      _exit(tts::endWithParent() ? 0 : 1);
    }
    // The parent drops its write end so the only writer left is the child's stdout.
    close(output[1]);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    EXPECT_EQ(WEXITSTATUS(status), reader_gone ? 1 : 0);
    if (!reader_gone) close(output[0]);
  }
}

TEST_F(Tool, ExceptionsFromSynthesisAreFailuresNotCrashes) {
  const std::vector<std::pair<std::string, tts::Synthesize>> engines = {
      {"failed allocation",
       [](const ToolConfig&, const std::string&, std::vector<int16_t>&, std::string&) -> bool {
         throw std::bad_alloc();
       }},
      {"other exception",
       [](const ToolConfig&, const std::string&, std::vector<int16_t>&, std::string&) -> bool {
         throw std::runtime_error("engine failed");
       }},
      {"samples left half-made",
       [](const ToolConfig&, const std::string&, std::vector<int16_t>& pcm, std::string&) -> bool {
         // Fills part of the samples and then throws a non-standard exception. Neither the partial
         // samples nor the int exception may leave a file or crash.
         pcm.assign(100, 1);
         throw 42;
       }},
  };
  for (const auto& [name, engine] : engines) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({"hello"}, engine), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Each failure is reported on stderr with the full cache file path.
    EXPECT_NE(errors.find("Synthesis failed for " + dir.file("hello") + "\n"), std::string::npos)
        << errors;
    EXPECT_TRUE(tts_test::listTree(dir.path()).empty());
  }
}

}  // namespace
