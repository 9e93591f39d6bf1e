// The speech node "tts": the "speak" service plays each accepted text from
// its cache file through an ALSA PCM on a playback thread of its own, and the
// start and end of every playback go out on "speak_status".
#pragma once

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache_file.h"
#include "device_calls.h"
#include "pellucor_protocol/msg/speak_status.hpp"
#include "pellucor_protocol/srv/speak.hpp"
#include "rclcpp/rclcpp.hpp"

namespace tts {

using Speak = pellucor_protocol::srv::Speak;
using SpeakStatus = pellucor_protocol::msg::SpeakStatus;

// What the node takes from its surroundings, replaceable so that tests need
// neither wall-clock waits nor failing system calls.
struct TTSHooks {
  // Whole seconds of a clock that never steps back: the repeat window.
  std::function<time_t()> now = [] {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return time.tv_sec;
  };
  // Replaces the pause between two attempts to open the PCM at start-up,
  // which by default waits the seconds unless the node is stopped first.
  std::function<void(unsigned seconds)> pause;
  // Starts a joinable playback thread with default attributes.
  std::function<int(pthread_t*, void* (*)(void*), void*)> start_thread =
      [](pthread_t* thread, void* (*routine)(void*), void* arg) {
        return pthread_create(thread, nullptr, routine, arg);
      };
  // The synthesis command run on a cache miss, found through PATH.
  std::string synthesis_command = "pellucor_tts_tool";
  // Marks the node's calls to the sound device, for a stop that must not
  // wait for a device that does not answer.
  std::shared_ptr<DeviceCalls> device_calls = std::make_shared<DeviceCalls>();
};

class TTSControlBlock {
 public:
  // Declares the parameters, opens the PCM, sets the volume, creates the
  // service and the publisher and speaks the start-up phrase. Throws
  // std::runtime_error when the node cannot start.
  explicit TTSControlBlock(std::shared_ptr<rclcpp::Node> node, TTSHooks hooks = TTSHooks());
  // The node itself never destroys its control block; in-process users do.
  ~TTSControlBlock();
  TTSControlBlock(const TTSControlBlock&) = delete;
  TTSControlBlock& operator=(const TTSControlBlock&) = delete;

  // Spins the node until shutdown, stops the playback still running (and
  // its synthesis command), then shuts rclcpp down.
  void run();
  void initPublisher();

  // 0 when the PCM is open, configured and prepared, else the failing call's
  // negative ALSA code.
  int initSpeaker(const char* device);
  // Sets the "PCM" playback volume of the mixer, percent clamped to 0..100.
  int setVolume(const char* mixer_device, int percent);

  bool serviceCallback(const std::shared_ptr<Speak::Request> request,
                       std::shared_ptr<Speak::Response> response);

  static void* speakThread(void* args);
  static void speak(std::string text, time_t time, TTSControlBlock* self, int id);
  AudioRows loadWavBufferFromFile(const std::string& filename);
  void predict(std::string text);

  unsigned int rate() const { return rate_; }
  unsigned int channels() const { return channels_; }
  snd_pcm_uframes_t frames() const { return frames_; }
  snd_pcm_t* pcm() const { return pcm_handle_; }
  pthread_t playbackThread() const { return thread_handle_; }

 private:
  void readDeviceParameters();
  // The start-up after the parameters: the device, the volume, the
  // endpoints and the start-up phrase.
  void start();
  // The start-up's open: tried again after pauses, which a stop ends.
  int openSpeaker(const char* device);
  int openOnce(const char* device);
  // Sets the hardware parameters asked for on the open PCM and prepares it.
  int configureSpeaker(bool dump);
  // After the device failed in a playback (a sound server restarted, a USB
  // speaker plugged back): closes the PCM and opens it again as at start-up,
  // with the volume set again. On the playback thread. Leaves no PCM when
  // that fails.
  void reopenSpeaker();
  // Waits the seconds unless the node is stopped first; false once stopped.
  bool pauseUnlessStopped(unsigned seconds);
  bool stopRequested() const;
  // The device's part of a playback, on the playback thread, which alone
  // uses the PCM while it runs: a device lost before is opened again first,
  // and a playback that finds the device gone opens it again and plays its
  // text from the start, once.
  void playRows(const AudioRows& rows);
  // One try: prepare, the writes and the drain. True when the device was
  // found gone (a prepare or a write failed in a way that a reopen cures).
  bool playOnce(const AudioRows& rows);
  // Writes the rows; false when the device's output broke (a pipe whose
  // reader went away), which ends the playback.
  bool writeRows(const AudioRows& rows, bool& device_gone);
  // Marks the device for a reopen when a failure was not caused by a stop
  // and is one that a reopen cures; true then.
  bool noteDeviceFailure(int error);
  // Ends the playback thread for good: it is asked to stop (its synthesis
  // command and its audio) and joined.
  void stopPlayback();
  // What a shutdown asks of the playback thread, from any thread: stop the
  // synthesis command and the audio. The thread is joined later.
  void askPlaybackToStop();
  void forgetShutdownCallback();
  // Why the text cannot have a cache file, or "" when it can.
  std::string cacheNameProblem(const std::string& text);
  AudioRows readCache(const std::string& text, const std::string& filename);

  snd_pcm_t* pcm_handle_;
  std::string speaker_device_name_;
  unsigned int rate_;
  unsigned int channels_;
  snd_pcm_uframes_t frames_;
  int pcm_format_;
  time_t last_time_;
  std::string last_text_;
  rclcpp::Publisher<SpeakStatus>::SharedPtr publisher_;
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Service<Speak>::SharedPtr service_;
  pthread_t thread_handle_;
  TTSHooks hooks_;
  // Set once when the node stops; the playback thread looks at it between
  // short waits.
  std::atomic<bool> stopping_{false};
  // Set by a newer request or the node's stop; the playback, which alone
  // uses the PCM, then drops it. Honoured once the text is synthesized, so a
  // newer request does not cut short a text that has not started playing.
  std::atomic<bool> interrupted_{false};
  rclcpp::OnShutdownCallbackHandle shutdown_callback_;
  // Wakes a start-up pause when the node stops.
  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  // The rate and period asked for, before the card's answer replaced them:
  // a reopen asks for them again.
  unsigned int requested_rate_ = 0;
  snd_pcm_uframes_t requested_frames_ = 0;
  // Set by a playback whose device failed; the next playback reopens it.
  std::atomic<bool> device_lost_{false};
  // The mixer and the volume set at start-up, set again after each reopen
  // (a sound server started again, a speaker plugged back, starts at its
  // own volume).
  std::string mixer_device_name_;
  int volume_percent_ = 100;
};

// The block handed to every playback thread; one for the whole process.
struct SpeakArgs {
  std::string text;
  time_t time;
  TTSControlBlock* self;
  int id;
};

extern SpeakArgs speak_args;
// The id of the next accepted request: 0, 1, ..., 1000000000, then 0 again.
extern int next_request_id;
constexpr int kMaxRequestId = 1000000000;

// The raw mixer value for a percentage of the range, in 64 bits, truncated
// toward zero.
long rawVolume(long min, long max, int percent);

}  // namespace tts
