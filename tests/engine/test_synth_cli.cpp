// tts_cli as a process: arguments, messages, exit status and the files it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/model_file.h"

namespace {

// One directory per process: ctest runs the cases in parallel.
const std::string kDir = ::testing::TempDir() + "tts_cli_test_" + std::to_string(getpid()) + "/";

struct CliRun {
  int status;
  std::string out;
};

// Runs a bash script of this test's own (no outside input in it), for the
// pipes, FIFOs and limits a plain command line cannot set up.
CliRun runScript(const std::string& script) {
  int out[2];
  if (pipe(out) != 0) return CliRun{-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    // As a user's shell has it, whatever this test runner was given.
    signal(SIGXFSZ, SIG_DFL);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  CliRun r{-1, ""};
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof(buf))) != 0) {
    if (n > 0) r.out.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  close(out[0]);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

CliRun runCli(const std::string& args) { return runScript(std::string(TTS_CLI) + " " + args); }

// tts_cli under a limit that only a hang reaches (a FIFO opened twice
// waits for good).
std::string cliCommand() { return std::string("timeout 120 ") + TTS_CLI + " "; }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}

class TtsCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::system(("rm -rf " + kDir + " && mkdir -p " + kDir).c_str());
    writeFile(kDir + "text.txt", "你好，世界。\n");
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + kDir).c_str()); }
  // Written at build time by the model writer.
  static std::string model(const std::string& preset) {
    return std::string(CLI_MODELS) + preset + ".bin";
  }
};

TEST_F(TtsCli, MissingArgumentsPrintUsageAndFail) {
  const CliRun r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
}

TEST_F(TtsCli, RefusesTextThatCannotBeReadAsUtf8) {
  std::system(("mkdir -p " + kDir + "text_dir").c_str());
  const struct {
    const char* name;
    const char* input;  // in the test's directory
    const char* bytes;  // written there first unless null
  } cases[] = {
      {"missing file", "no_such_text.txt", nullptr},
      {"a directory", "text_dir", nullptr},
      {"Latin-1", "refused.txt", "caf\xe9\n"},
      {"UTF-16", "refused.txt", "\xff\xfe\x60\x4f\x7d\x59\n"},
      // Whitespace inside a sequence does not join its halves.
      {"blank inside a sequence", "refused.txt", "\xc3 \xa9\n"},
      {"line feed inside a sequence", "refused.txt",
       "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\n\xbd\xa0\xe4\xb8\x96\n"},
      {"CR LF inside a sequence", "refused.txt", "\xe4\xbd\r\n\xa0"},
      {"tab inside a sequence", "refused.txt", "ab\xe4\t\xb8\xad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = kDir + c.input;
    if (c.bytes) writeFile(input, c.bytes);
    const std::string out = kDir + "refused.wav";
    const CliRun r = runCli(input + " " + model("tiny-fix-hifigan") + " " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to open UTF-8 encoding file: " + input + "\n");
    EXPECT_FALSE(exists(out));
  }
}

// Texts past the 16 MiB bound, endless ones among them, in a process whose
// memory is limited to far more than the bound needs: reading stops at the
// bound with the refusal, where an endless text used to grow until the
// allocation failed and the run aborted. A text of the bound is read. The
// model speaks nothing, so the run costs only the reading. (Standard error
// is left out: the sanitizer may warn there.)
TEST_F(TtsCli, TextPastTheBoundIsRefusedWithinAMemoryLimit) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's shadow memory rules out an address-space limit; its
  // allocator refuses large blocks and a large resident set instead.
  const std::string limit =
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:"
      "max_allocation_size_mb=64:hard_rss_limit_mb=1000\"; ";
#else
  // An address-space limit would also bind qemu-user, which the cross
  // build's emulator runs under (TTS_UNDER_QEMU_USER): there the guest's own
  // address space is limited instead.
  const std::string limit = std::getenv("TTS_UNDER_QEMU_USER") != nullptr
                                ? "export QEMU_RESERVED_VA=0x40000000; "
                                : "ulimit -v 1000000; ";
#endif
  const CliRun start = runScript(limit + cliCommand() + " 2>/dev/null");
  if (std::getenv("TTS_UNDER_QEMU_USER") != nullptr && start.out.find("Usage:") != 0) {
    GTEST_SKIP() << "qemu-user cannot start tts_cli in the limited address space: " << start.out;
  }
  ASSERT_EQ(start.out.find("Usage:"), 0u) << "the limit must let tts_cli start: " << start.out;
  const off_t bound = off_t{16} << 20;
  const std::string at_bound = kDir + "at_bound.txt", past_bound = kDir + "past_bound.txt";
  // Sparse files of zero bytes, each a valid UTF-8 character.
  writeFile(at_bound, "");
  writeFile(past_bound, "");
  ASSERT_EQ(truncate(at_bound.c_str(), bound), 0);
  ASSERT_EQ(truncate(past_bound.c_str(), bound + 1), 0);
  const std::string out = kDir + "bound.wav", tts = model("tiny-fix-hifigan") + " " + out;
  const std::string refused = "Failed to open UTF-8 encoding file: ";
  const struct {
    const char* name;
    std::string script;
    int status;
    std::string message;
  } cases[] = {
      {"/dev/zero", cliCommand() + "/dev/zero " + tts, 1, refused + "/dev/zero\n"},
      {"yes through a pipe", "yes | " + cliCommand() + "/dev/stdin " + tts, 1,
       refused + "/dev/stdin\n"},
      {"a file a byte past the bound", cliCommand() + past_bound + " " + tts, 1,
       refused + past_bound + "\n"},
      {"a file of the bound", cliCommand() + at_bound + " " + tts, 0,
       "Available speakers in the model are 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(out.c_str());
    const CliRun r = runScript(limit + "OMP_NUM_THREADS=1 " + c.script + " 2>/dev/null");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(exists(out), c.status == 0);
  }
}

TEST_F(TtsCli, MissingModelFails) {
  const CliRun r = runCli(kDir + "text.txt " + kDir + "no_such_model.bin " + kDir + "x.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(kDir + "x.wav"));
}

TEST_F(TtsCli, UnknownDecoderLeavesTheSynthesizerUnbuilt) {
  std::string bytes = readAll(model("tiny-fix-hifigan"));
  const float decoder_type = 7.0f;
  bytes.replace(12, 4, reinterpret_cast<const char*>(&decoder_type), 4);
  writeFile(kDir + "bad_decoder.bin", bytes);
  const CliRun r = runCli(kDir + "text.txt " + kDir + "bad_decoder.bin " + kDir + "bad.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "SynthesizerTrn: Unknown decoder \n");
  EXPECT_FALSE(exists(kDir + "bad.wav"));
}

TEST_F(TtsCli, ModelWithoutFrontEndWritesAnEmptyWav) {
  const std::string out = kDir + "empty.wav";
  const CliRun r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan") + " " + out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Available speakers in the model are 1\n");
  const std::string wav = readAll(out);
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), 36u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1);
  EXPECT_EQ(le16(wav, 22), 1);
  EXPECT_EQ(le32(wav, 24), 16000u);
  EXPECT_EQ(le32(wav, 28), 32000u);
  EXPECT_EQ(le16(wav, 32), 2);
  EXPECT_EQ(le16(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), 0u);
}

TEST_F(TtsCli, SpeakerCountDecidesTheFilesWritten) {
  // 20 speakers: one file at the path as given.
  const std::string single = kDir + "spk20.wav";
  CliRun r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan-spk20") + " " + single);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Available speakers in the model are 20\n");
  EXPECT_TRUE(exists(single));
  EXPECT_FALSE(exists(single + "_10.wav"));

  // 25 speakers: speakers 10 to 19, named <path>_<speaker>.wav.
  const std::string prefix = kDir + "out.wav";
  r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan-spk25") + " " + prefix);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string expected = "Available speakers in the model are 25\n";
  for (int s = 10; s < 20; ++s) {
    const std::string name = prefix + "_" + std::to_string(s) + ".wav";
    expected += name + " generated\n";
    EXPECT_TRUE(exists(name)) << name;
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_FALSE(exists(prefix));
  EXPECT_FALSE(exists(prefix + "_9.wav"));
  EXPECT_FALSE(exists(prefix + "_20.wav"));
}

TEST_F(TtsCli, OverlongSpeakerFileNameIsRefused) {
  const std::string long_dir = kDir + std::string(190, 'd');
  std::system(("mkdir -p " + long_dir).c_str());
  const CliRun r =
      runCli(kDir + "text.txt " + model("tiny-fix-hifigan-spk25") + " " + long_dir + "/o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Output name too long"), std::string::npos) << r.out;
}

TEST_F(TtsCli, UnwritableOutputPathsFail) {
  const std::string cases[] = {
      kDir,                              // a directory
      kDir + "no_such_dir/x.wav",        // a missing folder
      kDir + std::string(256, 'n'),      // a name over the file system's limit
  };
  for (const std::string& path : cases) {
    const CliRun r = runCli(kDir + "text.txt " + model("tiny-fix-hifigan") + " " + path);
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.out, "Available speakers in the model are 1\nFailed to write " + path + "\n");
  }
}

// A Chinese model, whose front end speaks the text, so that what was read
// shows in the samples.
class TtsCliText : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kDir + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str());
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + kDir).c_str()); }
  // The WAV bytes of a text given as a file.
  std::string wavOf(const std::string& bytes, const std::string& model = ZH_MODEL) {
    writeFile(dir_ + "in.txt", bytes);
    const CliRun r = runCli(dir_ + "in.txt " + model + " " + dir_ + "in.wav");
    EXPECT_EQ(r.status, 0) << r.out;
    return readAll(dir_ + "in.wav");
  }
  std::string dir_;
};

TEST_F(TtsCliText, TextIsReadOnceFromAnyKindOfFile) {
  const std::string text = "你好，世界。今天天气很好。\n";
  const std::string empty = wavOf("");
  const std::string from_file = wavOf(text);
  ASSERT_GT(from_file.size(), empty.size()) << "the text must be spoken";
  const std::string in = dir_ + "in.txt", out = dir_ + "out.wav", model = std::string(ZH_MODEL);
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"pipe", "cat " + in + " | " + cliCommand() + "/dev/stdin " + model + " " + out},
      {"FIFO", "mkfifo " + dir_ + "fifo && { timeout 120 cat " + in + " > " + dir_ +
                   "fifo 2>/dev/null & } && " +
                   cliCommand() + dir_ + "fifo " + model + " " + out},
      {"process substitution", cliCommand() + "<(cat " + in + ") " + model + " " + out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(out.c_str());
    const CliRun r = runScript(c.script);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readAll(out) == from_file) << readAll(out).size() << " bytes, not "
                                           << from_file.size();
  }
}

TEST_F(TtsCliText, LineEndsAndMarksDoNotChangeTheSpeech) {
  const struct {
    const char* name;
    const char* model;
    std::string bytes;
    std::string same_as;
  } cases[] = {
      {"CR LF", ZH_MODEL, "你好。\r\n世界，你好。\r\n", "你好。\n世界，你好。\n"},
      {"CR LF, English", EN_MODEL, "Hello there.\r\nGood day.\r\n", "Hello there.\nGood day.\n"},
      {"byte-order mark on every line", ZH_MODEL, "\xEF\xBB\xBF你好。\n\xEF\xBB\xBF世界。\n",
       "你好。\n世界。\n"},
      {"no line feed at the end", ZH_MODEL, "你好。\n世界。", "你好。\n世界。\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = wavOf(c.bytes, c.model);
    const std::string expected = wavOf(c.same_as, c.model);
    EXPECT_GT(expected.size(), 44u);
    EXPECT_TRUE(wav == expected) << wav.size() << " bytes, not " << expected.size();
  }
}

TEST_F(TtsCliText, TextsWithNothingToSayWriteAnEmptyishWav) {
  for (const char* bytes : {"", "  \t\n\n", "。，！\n"}) {
    const std::string wav = wavOf(bytes);
    ASSERT_GE(wav.size(), 44u) << bytes;
    EXPECT_EQ(le32(wav, 4), wav.size() - 8) << bytes;
    EXPECT_EQ(le32(wav, 40), wav.size() - 44) << bytes;
  }
}

// Written with the real process as a user runs it: a write cut short by a
// full device, or by a file size limit (SIGXFSZ at its default, and once
// ignored), must fail with its message and leave what was at the path.
TEST_F(TtsCliText, FailedWriteLeavesWhatWasThere) {
  std::string long_text;
  for (int line = 0; line < 6; ++line) long_text += "你好，世界。今天天气很好，我们去公园散步吧。\n";
  writeFile(dir_ + "long.txt", long_text);
  const size_t wav_size = wavOf(readAll(dir_ + "long.txt")).size();
  ASSERT_GT(wav_size, 4096u) << "the WAV must pass the limit";
  const std::string limit = "ulimit -f 2; ";  // 2 KiB
  const std::string old_bytes = "what was there";
  const std::string longer_old_bytes(2 * wav_size, 'o');
  const struct {
    const char* name;
    std::string prefix;                  // limits for the run
    std::function<void(const std::string&)> prepare;  // at the output path
    std::function<void(const std::string&)> check;
  } cases[] = {
      {"new file, size limit", limit, [](const std::string&) {},
       [](const std::string& out) { EXPECT_FALSE(exists(out)); }},
      {"new file, size limit, SIGXFSZ ignored", "trap '' XFSZ; " + limit,
       [](const std::string&) {}, [](const std::string& out) { EXPECT_FALSE(exists(out)); }},
      {"existing file, size limit", limit,
       [&](const std::string& out) {
         writeFile(out, old_bytes);
         chmod(out.c_str(), 0640);
       },
       [&](const std::string& out) {
         EXPECT_TRUE(readAll(out) == old_bytes);
         struct stat info;
         ASSERT_EQ(stat(out.c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 0777, 0640u);
       }},
      // The limit binds the offsets written, whatever the file's size.
      {"existing file longer than the output and the size limit", limit,
       [&](const std::string& out) { writeFile(out, longer_old_bytes); },
       [&](const std::string& out) { EXPECT_TRUE(readAll(out) == longer_old_bytes); }},
      {"link to an existing file, size limit", limit,
       [&](const std::string& out) {
         writeFile(dir_ + "target.wav", old_bytes);
         ASSERT_EQ(symlink("target.wav", out.c_str()), 0);
       },
       [&](const std::string& out) {
         char link[256] = {0};
         EXPECT_EQ(readlink(out.c_str(), link, sizeof(link) - 1), 10);
         EXPECT_STREQ(link, "target.wav");
         EXPECT_TRUE(readAll(dir_ + "target.wav") == old_bytes);
       }},
      {"link that names no file yet, size limit", limit,
       [](const std::string& out) { ASSERT_EQ(symlink("target.wav", out.c_str()), 0); },
       [&](const std::string& out) {
         struct stat info;
         EXPECT_EQ(lstat(out.c_str(), &info), 0);
         EXPECT_FALSE(exists(dir_ + "target.wav"));
       }},
      {"link to a full device", "",
       [](const std::string& out) { ASSERT_EQ(symlink("/dev/full", out.c_str()), 0); },
       [](const std::string& out) {
         char link[256] = {0};
         EXPECT_EQ(readlink(out.c_str(), link, sizeof(link) - 1), 9);
         EXPECT_STREQ(link, "/dev/full");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_ + "out.wav";
    std::system(("rm -f " + out + " " + dir_ + "target.wav").c_str());
    c.prepare(out);
    const CliRun r = runScript(c.prefix + "exec " + cliCommand() + dir_ + "long.txt " + ZH_MODEL +
                               " " + out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Failed to write " + out + "\n"), std::string::npos) << r.out;
    c.check(out);
  }
}

TEST_F(TtsCliText, WriteReplacesWhatThePathNames) {
  const std::string expected = wavOf("你好。\n");
  const std::string out = dir_ + "out.wav", target = dir_ + "target.wav";
  const std::string longer(100000, 'o');
  const auto isLink = [&] {
    struct stat info;
    return lstat(out.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  };
  const auto modeOf = [](const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> check;
  } cases[] = {
      {"an existing file keeps its mode",
       [&] {
         writeFile(out, longer);
         chmod(out.c_str(), 0604);
       },
       [&] {
         EXPECT_TRUE(readAll(out) == expected);
         EXPECT_EQ(modeOf(out), 0604u);
       }},
      {"a link stays and its file is replaced",
       [&] {
         writeFile(target, longer);
         ASSERT_EQ(symlink("target.wav", out.c_str()), 0);
       },
       [&] {
         EXPECT_TRUE(isLink());
         EXPECT_TRUE(readAll(target) == expected);
       }},
      {"a link that names no file yet gets its file",
       [&] { ASSERT_EQ(symlink("target.wav", out.c_str()), 0); },
       [&] {
         EXPECT_TRUE(isLink());
         EXPECT_TRUE(readAll(target) == expected);
       }},
      {"a file with two names changes under both",
       [&] {
         writeFile(target, longer);
         ASSERT_EQ(link(target.c_str(), out.c_str()), 0);
       },
       [&] {
         EXPECT_TRUE(readAll(out) == expected);
         EXPECT_TRUE(readAll(target) == expected);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -f " + out + " " + target).c_str());
    c.prepare();
    const CliRun r = runCli(dir_ + "in.txt " + ZH_MODEL + " " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    c.check();
  }
}

// An ext2 file system, which has no fallocate, in a small image on a loop
// device: a full disk there must leave an old file's contents as they were.
class TtsCliOnExt2 : public TtsCliText {
 protected:
  void SetUp() override {
    TtsCliText::SetUp();
    mount_ = dir_ + "mnt/";
    const CliRun r = runScript("truncate -s 4M " + dir_ + "ext2.img && mkfs.ext2 -q -F -m 0 " +
                               dir_ + "ext2.img && mkdir " + mount_ + " && mount -o loop " +
                               dir_ + "ext2.img " + mount_);
    mounted_ = r.status == 0;
    if (!mounted_) GTEST_SKIP() << "needs root, mkfs.ext2 and a loop device: " << r.out;
  }
  void TearDown() override {
    if (mounted_) runScript("umount " + mount_ + " || umount -l " + mount_);
  }
  // Fills the file system, then frees about `room` bytes of it.
  void leaveRoom(long room) {
    const std::string filler = mount_ + "filler";
    runScript("rm -f " + filler + "; dd if=/dev/zero of=" + filler + " bs=4096 2>/dev/null; sync");
    struct stat info;
    ASSERT_EQ(stat(filler.c_str(), &info), 0);
    ASSERT_GT(info.st_size, room);
    ASSERT_EQ(truncate(filler.c_str(), info.st_size - room), 0);
  }
  std::string mount_;
  bool mounted_ = false;
};

TEST_F(TtsCliOnExt2, FullDiskLeavesTheOldFile) {
  std::string text;
  for (int line = 0; line < 6; ++line) text += "你好，世界。今天天气很好，我们去公园散步吧。\n";
  const std::string wav = wavOf(text);
  const long wav_size = static_cast<long>(wav.size());
  const std::string out = mount_ + "out.wav";
  const std::string old_file(6000, 'o');
  const long little_room = 4096;
  ASSERT_GT(wav_size, 6000 + 2 * little_room) << "the WAV must outgrow the old file and the room";
  // Holes that the WAV would fill, between a head and a tail of old bytes.
  const auto writeSparse = [&] {
    writeFile(out, "head");
    ASSERT_EQ(truncate(out.c_str(), wav_size + 8192), 0);
    std::fstream(out, std::ios::in | std::ios::out | std::ios::binary).seekp(wav_size) << "tail";
  };
  const struct {
    const char* name;
    std::function<void()> prepare;  // the old file, if any
    long room;                      // left free on the disk
    int status;
  } cases[] = {
      {"old file, too little room", [&] { writeFile(out, old_file); }, little_room, 1},
      {"sparse old file, too little room for its holes", writeSparse, little_room, 1},
      {"new file, too little room", [] {}, little_room, 1},
      {"old file, room enough", [&] { writeFile(out, old_file); }, wav_size, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -f " + out).c_str());
    c.prepare();
    const std::string before = exists(out) ? readAll(out) : "";
    const bool existed = exists(out);
    leaveRoom(c.room);
    const CliRun r = runCli(dir_ + "in.txt " + ZH_MODEL + " " + out);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0) {
      EXPECT_TRUE(readAll(out) == wav) << readAll(out).size() << " bytes, not " << wav.size();
      continue;
    }
    EXPECT_NE(r.out.find("Failed to write " + out + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(exists(out), existed);
    EXPECT_TRUE(readAll(out) == before) << readAll(out).size() << " bytes, not " << before.size();
  }
}

}  // namespace
