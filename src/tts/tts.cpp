#include "tts.h"

#include <algorithm>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>

#include "alsa_output.h"
#include "synthesis_command.h"

namespace tts {

SpeakArgs speak_args;
int next_request_id = 0;

namespace {

const char* const kStartupPhrase = "机器人启动";
constexpr time_t kRepeatWindowSeconds = 3;

// Reads an integer parameter into a narrower unsigned member; a value the
// member cannot hold would wrap, so it ends the start-up instead.
template <typename T>
T unsignedParameter(rclcpp::Node& node, const char* name) {
  const int64_t value = node.get_parameter(name).as_int();
  if (value < 0 || static_cast<uint64_t>(value) > std::numeric_limits<T>::max()) {
    RCLCPP_ERROR(node.get_logger(), "Error: parameter %s is out of range: %ld", name,
                 static_cast<long>(value));
    throw std::runtime_error(std::string("parameter out of range: ") + name);
  }
  return static_cast<T>(value);
}

int intParameter(rclcpp::Node& node, const char* name) {
  const int64_t value = node.get_parameter(name).as_int();
  if (value < INT_MIN || value > INT_MAX) {
    RCLCPP_ERROR(node.get_logger(), "Error: parameter %s is out of range: %ld", name,
                 static_cast<long>(value));
    throw std::runtime_error(std::string("parameter out of range: ") + name);
  }
  return static_cast<int>(value);
}

void publishStatus(const rclcpp::Publisher<SpeakStatus>::SharedPtr& publisher, bool speaking,
                   int id) {
  // A playback stopped at shutdown has no one left to tell.
  if (!rclcpp::ok()) return;
  SpeakStatus status;
  status.speaking = speaking;
  status.id = id;
  publisher->publish(status);
}

void advanceRequestId() {
  ++next_request_id;
  if (next_request_id > kMaxRequestId) next_request_id = 0;
}

}  // namespace

TTSControlBlock::TTSControlBlock(std::shared_ptr<rclcpp::Node> node, TTSHooks hooks)
    : pcm_handle_(nullptr),
      rate_(0),
      channels_(0),
      frames_(0),
      pcm_format_(-1),
      last_time_(0),
      node_(std::move(node)),
      thread_handle_(0),
      hooks_(std::move(hooks)) {
  node_->declare_parameter<std::string>("speaker_device_name", "");
  node_->declare_parameter<int64_t>("speaker_volume_percent", 100);
  node_->declare_parameter<std::string>("wav_path", "");
  node_->declare_parameter<std::string>("mixer_device_name", "hw:rockchipes8388");
  node_->declare_parameter<int64_t>("speaker_rate", 24000);
  node_->declare_parameter<int64_t>("speaker_channels", 1);
  node_->declare_parameter<int64_t>("speaker_frames", 19200);
  node_->declare_parameter<int64_t>("pcm_format", 14);

  readDeviceParameters();
  RCLCPP_INFO(node_->get_logger(),
              "Info: speaker_device_name is %s rate: %u channels: %u frames: %lu pcm_format: %d",
              speaker_device_name_.c_str(), rate_, channels_, frames_, pcm_format_);
  // A signal shuts rclcpp down from its own thread, while the start-up waits
  // to open the device again or the executor waits for the playback thread
  // in a request; both must hear it.
  shutdown_callback_ = rclcpp::contexts::get_global_default_context()->add_on_shutdown_callback(
      [this] { askPlaybackToStop(); });
  try {
    start();
  } catch (...) {
    // No destructor runs for a constructor that throws.
    forgetShutdownCallback();
    stopPlayback();
    // The process ends on this path; closing keeps in-process users clean.
    // A close that hangs is a device call the watchdog bounds.
    if (pcm_handle_) {
      DeviceCalls::Scope in_device(*hooks_.device_calls);
      snd_pcm_close(pcm_handle_);
    }
    pcm_handle_ = nullptr;
    throw;
  }
  RCLCPP_INFO(node_->get_logger(), "TTSControlBlock initialized");
}

void TTSControlBlock::start() {
  if (initSpeaker(speaker_device_name_.c_str()) != 0)
    throw std::runtime_error("initSpeaker failed");

  const int64_t volume = node_->get_parameter("speaker_volume_percent").as_int();
  RCLCPP_INFO(node_->get_logger(), "Info: volume is %ld", static_cast<long>(volume));
  mixer_device_name_ = node_->get_parameter("mixer_device_name").as_string();
  RCLCPP_INFO(node_->get_logger(), "Info: mixer_name is %s", mixer_device_name_.c_str());
  // Clamped here in 64 bits, so a huge value cannot wrap on narrowing.
  volume_percent_ = static_cast<int>(std::clamp<int64_t>(volume, 0, 100));
  {
    DeviceCalls::Scope in_device(*hooks_.device_calls);
    setVolume(mixer_device_name_.c_str(), volume_percent_);
  }
  RCLCPP_INFO(node_->get_logger(), "Speaker initialized");

  service_ = node_->create_service<Speak>(
      "speak",
      [this](const std::shared_ptr<Speak::Request> request,
             std::shared_ptr<Speak::Response> response) { serviceCallback(request, response); },
      rmw_qos_profile_services_default);
  RCLCPP_INFO(node_->get_logger(), "speak_service created");
  initPublisher();
  RCLCPP_INFO(node_->get_logger(), "Publisher initialized");

  auto request = std::make_shared<Speak::Request>();
  request->text = kStartupPhrase;
  serviceCallback(request, std::make_shared<Speak::Response>());
}

TTSControlBlock::~TTSControlBlock() {
  forgetShutdownCallback();
  stopPlayback();
  if (pcm_handle_) snd_pcm_close(pcm_handle_);
}

void TTSControlBlock::forgetShutdownCallback() {
  rclcpp::contexts::get_global_default_context()->remove_on_shutdown_callback(shutdown_callback_);
}

void TTSControlBlock::askPlaybackToStop() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
    interrupted_ = true;
  }
  stop_changed_.notify_all();
}

bool TTSControlBlock::stopRequested() const { return stopping_.load() || !rclcpp::ok(); }

bool TTSControlBlock::pauseUnlessStopped(unsigned seconds) {
  if (hooks_.pause) {
    hooks_.pause(seconds);
  } else {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    // A shutdown before the callback was added shows in rclcpp::ok().
    stop_changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopRequested(); });
  }
  return !stopRequested();
}

void TTSControlBlock::stopPlayback() {
  if (thread_handle_ == 0) return;
  // The playback drops the PCM itself. A device call that does not return
  // holds this join; the node's program does not wait for it (ExitWatchdog).
  askPlaybackToStop();
  pthread_join(thread_handle_, nullptr);
  thread_handle_ = 0;
}

void TTSControlBlock::readDeviceParameters() {
  speaker_device_name_ = node_->get_parameter("speaker_device_name").as_string();
  rate_ = unsignedParameter<unsigned int>(*node_, "speaker_rate");
  channels_ = unsignedParameter<unsigned int>(*node_, "speaker_channels");
  frames_ = unsignedParameter<snd_pcm_uframes_t>(*node_, "speaker_frames");
  requested_rate_ = rate_;
  requested_frames_ = frames_;
  pcm_format_ = intParameter(*node_, "pcm_format");
}

void TTSControlBlock::run() {
  rclcpp::spin(node_);
  // A synthesis command must not outlive the node.
  stopPlayback();
  rclcpp::shutdown(nullptr, "user called rclcpp::shutdown()");
}

void TTSControlBlock::initPublisher() {
  publisher_ = node_->create_publisher<SpeakStatus>("speak_status", rclcpp::QoS(1));
}

bool TTSControlBlock::serviceCallback(const std::shared_ptr<Speak::Request> request,
                                      std::shared_ptr<Speak::Response> response) {
  const auto logger = node_->get_logger();
  const std::string& text = request->text;
  RCLCPP_INFO(logger, "receive request %s", text.c_str());
  // Nothing is a repeat before a text was accepted (the clock starts at boot).
  if (!last_text_.empty() && text == last_text_ &&
      hooks_.now() - last_time_ <= kRepeatWindowSeconds) {
    RCLCPP_INFO(logger, "duplicate");
    return true;
  }
  if (text.empty()) {
    RCLCPP_ERROR(logger, "Error: text is empty");
    response->error = true;
    return false;
  }
  const std::string name_problem = cacheNameProblem(text);
  if (!name_problem.empty()) {
    RCLCPP_ERROR(logger, "Error: %s", name_problem.c_str());
    response->error = true;
    return false;
  }

  if (thread_handle_ == 0) {
    RCLCPP_INFO(logger, "pthread is not exist");
  } else {
    const int probe = pthread_kill(thread_handle_, 0);
    if (probe == ESRCH) {
      RCLCPP_INFO(logger, "the specified thread did not exists or already quit");
    } else if (probe == EINVAL) {
      RCLCPP_INFO(logger, "signal is invalid");
    } else {
      RCLCPP_INFO(logger, "the specified thread is alive");
      // The playback drops the PCM when it sees this: only its thread uses
      // the PCM, so no call here can wait for a device that does not answer.
      interrupted_ = true;
      RCLCPP_INFO(logger, "do snd_pcm_drop, thread_handle_ is %ld",
                  static_cast<long>(thread_handle_));
    }
    const int joined = pthread_join(thread_handle_, nullptr);
    if (joined != 0) RCLCPP_INFO(logger, "pthread_join err: %d", joined);
  }
  // The node stopped while this request waited: nothing more is played.
  if (stopping_.load()) {
    thread_handle_ = 0;  // joined: the stop must not join it again
    response->error = true;
    return false;
  }
  const time_t previous_time = last_time_;
  const std::string previous_text = last_text_;
  // The window runs from the acceptance, after the previous playback ended.
  last_time_ = hooks_.now();
  last_text_ = text;
  speak_args.text = text;
  speak_args.time = last_time_;
  speak_args.self = this;
  speak_args.id = next_request_id;

  RCLCPP_INFO(logger, "do pthread_create");
  const int started =
      hooks_.start_thread(&thread_handle_, &TTSControlBlock::speakThread, &speak_args);
  if (started != 0) {
    thread_handle_ = 0;
    RCLCPP_ERROR(logger, "Error: pthread_create %d", started);
    // Nothing plays, so a retry of this text must not count as a repeat.
    last_time_ = previous_time;
    last_text_ = previous_text;
    response->error = true;
    return false;
  }
  RCLCPP_INFO(logger, "do pthread_create success");
  response->id = speak_args.id;
  advanceRequestId();
  return true;
}

void* TTSControlBlock::speakThread(void* args) {
  // A device whose output is a pipe must not end the process with SIGPIPE.
  blockBrokenPipeSignal();
  auto* block = static_cast<SpeakArgs*>(args);
  std::string text = block->text;
  TTSControlBlock* self = block->self;
  const time_t time = block->time;
  const int id = block->id;
  // An exception leaving a thread's start routine would end the process.
  try {
    speak(std::move(text), time, self, id);
  } catch (const std::exception& error) {
    RCLCPP_ERROR(self->node_->get_logger(), "Error: playback %d failed: %s", id, error.what());
  } catch (...) {
    RCLCPP_ERROR(self->node_->get_logger(), "Error: playback %d failed", id);
  }
  return nullptr;
}

void TTSControlBlock::speak(std::string text, time_t time, TTSControlBlock* self, int id) {
  (void)time;
  // A stop asked before this thread started: nothing is played.
  if (self->stopping_.load()) return;
  const auto logger = self->node_->get_logger();
  const std::string wav_path = self->node_->get_parameter("wav_path").as_string();
  const std::string filename = wav_path + "/" + text;
  RCLCPP_INFO(logger, "filename is %s", filename.c_str());
  AudioRows rows = self->readCache(text, filename);
  publishStatus(self->publisher_, true, id);
  if (rows.empty()) {
    RCLCPP_INFO(logger, "Cache missing, start predict");
    self->predict(text);
    rows = self->readCache(text, filename);
    RCLCPP_INFO(logger, "Cache missing, finish predict");
  } else {
    RCLCPP_INFO(logger, "Cache hit");
  }
  // A newer request that came before this point does not cut the playback
  // short (its drop had nothing to drop); one from now on does.
  self->interrupted_ = false;
  if (self->stopping_.load()) {
    publishStatus(self->publisher_, false, id);
    return;
  }

  self->playRows(rows);
  publishStatus(self->publisher_, false, id);
}

std::string TTSControlBlock::cacheNameProblem(const std::string& text) {
  const std::string wav_path = node_->get_parameter("wav_path").as_string();
  return tts::cacheNameProblem(wav_path, text);
}

AudioRows TTSControlBlock::readCache(const std::string& text, const std::string& filename) {
  if (hasParentDirectoryComponent(text)) {
    RCLCPP_INFO(node_->get_logger(), "无法打开文件：%s", filename.c_str());
    return {};
  }
  return loadWavBufferFromFile(filename);
}

AudioRows TTSControlBlock::loadWavBufferFromFile(const std::string& filename) {
  const auto logger = node_->get_logger();
  CacheFileContents contents = readCacheFile(filename);
  switch (contents.status) {
    case CacheFileStatus::cannot_open:
      RCLCPP_INFO(logger, "无法打开文件：%s", filename.c_str());
      return {};
    case CacheFileStatus::too_short:
      return {};
    default:
      break;
  }
  RCLCPP_INFO(logger, "rows is %lu, filename is %s", static_cast<unsigned long>(contents.row_count),
              filename.c_str());
  if (contents.status != CacheFileStatus::ok) {
    RCLCPP_INFO(logger, "cache file %s does not hold the audio its counts announce",
                filename.c_str());
  }
  return std::move(contents.rows);
}

void TTSControlBlock::predict(std::string text) {
  // An argument ends at a NUL byte: the command would synthesize another text.
  if (text.find('\0') != std::string::npos) return;
  runSynthesisCommand(hooks_.synthesis_command, text, stopping_);
}

}  // namespace tts
