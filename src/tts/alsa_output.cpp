// The ALSA side of the control block: opening and configuring the playback
// PCM, the mixer volume, and the writes and drain of one playback.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "alsa_output.h"
#include "tts.h"

namespace tts {
namespace {

constexpr int kOpenRetries = 5;
constexpr unsigned kOpenRetryPauseSeconds = 5;

// How long the playback waits between two looks at the PCM and the stop
// request. A blocking write or drain would not see a stop at all (and on a
// sound server not even a drop from another thread), so the playback never
// blocks longer than this in calls of its own choice.
constexpr int kPlaybackStepMs = 20;
// How much longer than its buffer a device may take to play it out: a sound
// server starts late and renders through latencies of its own.
constexpr int kDrainSlackSeconds = 2;

bool dropped(snd_pcm_t* pcm) {
  const snd_pcm_state_t state = snd_pcm_state(pcm);
  return state == SND_PCM_STATE_SETUP || state == SND_PCM_STATE_OPEN;
}

using Clock = std::chrono::steady_clock;

struct DeviceTiming {
  unsigned rate = 0;
  snd_pcm_uframes_t buffer = 0;
};

DeviceTiming timingOf(snd_pcm_t* pcm) {
  DeviceTiming timing;
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  int dir = 0;
  if (snd_pcm_hw_params_current(pcm, params) == 0) {
    snd_pcm_hw_params_get_rate(params, &timing.rate, &dir);
    snd_pcm_hw_params_get_buffer_size(params, &timing.buffer);
  }
  return timing;
}

Clock::duration framesToTime(snd_pcm_sframes_t frames, unsigned rate) {
  if (frames <= 0 || rate == 0) return Clock::duration::zero();
  return std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / rate);
}

// Sleeps up to `time` in steps; false when a stop or a drop came first.
bool waitUnlessStopped(snd_pcm_t* pcm, Clock::duration time, const std::atomic<bool>& stop) {
  const auto until = Clock::now() + time;
  while (Clock::now() < until) {
    if (stop.load() || dropped(pcm)) return false;
    const auto left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(
        left, std::chrono::milliseconds(kPlaybackStepMs)));
  }
  return !stop.load() && !dropped(pcm);
}

// After an underrun the device has taken every frame written, but a sound
// server may still be rendering the last of them: the delay it reports then
// is that tail. Waiting it out keeps a stop or a restart from cutting it.
// Returns 0 once waited, -EBADFD when a stop or a drop came first, or the
// error of a device that can no longer say (a sound server that died).
int waitForTail(snd_pcm_t* pcm, const std::atomic<bool>& stop) {
  snd_pcm_sframes_t tail = 0;
  const int measured = snd_pcm_delay(pcm, &tail);
  if (measured < 0 && measured != -EPIPE) return measured;
  if (measured < 0) tail = 0;
  const DeviceTiming timing = timingOf(pcm);
  // No more than the device can hold.
  tail = std::min<snd_pcm_sframes_t>(tail, static_cast<snd_pcm_sframes_t>(timing.buffer));
  return waitUnlessStopped(pcm, framesToTime(tail, timing.rate), stop) ? 0 : -EBADFD;
}

// A stop asked while the PCM was being restarted would be undone by the
// restart: it is made again here. Returns 0 once restarted, -EBADFD when
// stopped, or the error of the failed device.
int restartUnlessStopped(snd_pcm_t* pcm, const std::atomic<bool>& stop) {
  if (stop.load()) return -EBADFD;
  const int waited = waitForTail(pcm, stop);
  if (waited < 0) return waited;
  const int restarted = snd_pcm_prepare(pcm);
  if (stop.load()) {
    snd_pcm_drop(pcm);
    return -EBADFD;
  }
  return restarted;
}

// The playback's own drop when it is asked to stop: the audio not yet
// played is discarded at once.
snd_pcm_sframes_t dropOnStop(snd_pcm_t* pcm, snd_pcm_sframes_t result) {
  if (!dropped(pcm)) snd_pcm_drop(pcm);
  return result;
}

// Stops a device that failed and passes its error on.
int dropAfterFailure(snd_pcm_t* pcm, int error) {
  snd_pcm_drop(pcm);
  return error;
}

}  // namespace

snd_pcm_sframes_t writeFrames(snd_pcm_t* pcm, const float* samples, snd_pcm_uframes_t frames,
                              unsigned channels, const std::atomic<bool>& stop) {
  snd_pcm_uframes_t done = 0;
  bool wrote_since_recovery = true;
  auto partial = [&](snd_pcm_sframes_t error) {
    return done ? static_cast<snd_pcm_sframes_t>(done) : error;
  };
  while (done < frames) {
    if (stop.load()) return dropOnStop(pcm, partial(-EBADFD));
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, samples + done * channels, frames - done);
    if (written == -EAGAIN) {
      if (stop.load()) return dropOnStop(pcm, partial(-EBADFD));
      if (dropped(pcm)) return partial(-EBADFD);
      // A write of more than the room waits for a whole period of room, and
      // a sound server may never grant that much at once (PulseAudio at a
      // latency below the buffer): write what fits.
      const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
      if (room > 0) {
        written = snd_pcm_writei(pcm, samples + done * channels,
                                 std::min<snd_pcm_uframes_t>(room, frames - done));
      }
      if (written == -EAGAIN) {
        snd_pcm_wait(pcm, kPlaybackStepMs);
        continue;
      }
    }
    // An underrun loses no frame: the rest plays after a gap. A device that
    // fails again before taking a frame is given up.
    if (written == -EPIPE && wrote_since_recovery) {
      const int restarted = restartUnlessStopped(pcm, stop);
      if (restarted < 0) return partial(restarted);
      wrote_since_recovery = false;
      continue;
    }
    if (written < 0) return partial(written);
    done += static_cast<snd_pcm_uframes_t>(written);
    wrote_since_recovery = true;
  }
  return static_cast<snd_pcm_sframes_t>(done);
}

// snd_pcm_drain on PulseAudio blocks even in non-blocking mode, and a drop
// during it leaves it hanging until the server times out, so the drain is
// this wait; the stop that ends it discards nothing.
//
// A hardware device has played all once its delay is 0. A sound server's
// plugin (an external "ioplug" PCM) only estimates the delay, from a clock
// that can reach 0 while the server still holds frames it has not played;
// what it does report exactly is an underrun once the server has run dry.
// So there the wait lasts until that underrun, bounded for a server that
// never reports one.
int drainFrames(snd_pcm_t* pcm, const std::atomic<bool>& stop) {
  const bool delay_is_estimated = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
  const DeviceTiming timing = timingOf(pcm);
  const auto give_up_at =
      Clock::now() + framesToTime(static_cast<snd_pcm_sframes_t>(timing.buffer), timing.rate) +
      std::chrono::seconds(kDrainSlackSeconds);
  while (Clock::now() < give_up_at) {
    if (dropped(pcm)) return -EBADFD;
    if (stop.load()) {
      // Cut short: the result says so, as after another thread's drop.
      snd_pcm_drop(pcm);
      return -EBADFD;
    }
    // A device that fails meanwhile has not played what it held: its error
    // is the result.
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (state == SND_PCM_STATE_XRUN) {
      const int waited = waitForTail(pcm, stop);
      if (waited < 0 && (stop.load() || dropped(pcm))) continue;  // the loop's first look says
      if (waited < 0) return dropAfterFailure(pcm, waited);
      break;
    }
    if (state == SND_PCM_STATE_PREPARED) {
      // Frames below the start threshold are played, as a drain would.
      const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
      if (room < 0) return dropAfterFailure(pcm, static_cast<int>(room));
      if (static_cast<snd_pcm_uframes_t>(room) >= timing.buffer) break;  // none
      const int started = snd_pcm_start(pcm);
      if (started < 0) return dropAfterFailure(pcm, started);
    } else if (state == SND_PCM_STATE_RUNNING) {
      snd_pcm_sframes_t delay = 0;
      const int measured = snd_pcm_delay(pcm, &delay);
      // An underrun shows in the state at the next look.
      if (measured < 0 && measured != -EPIPE) return dropAfterFailure(pcm, measured);
      if (measured == 0 && delay <= 0 && !delay_is_estimated) break;  // played out
    } else if (state == SND_PCM_STATE_DISCONNECTED) {
      return -ENODEV;
    } else {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPlaybackStepMs));
  }
  if (dropped(pcm)) return -EBADFD;
  return snd_pcm_drop(pcm);
}

void blockBrokenPipeSignal() {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
}

bool takeBrokenPipe() {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  const timespec no_wait{0, 0};
  return sigtimedwait(&broken_pipe, nullptr, &no_wait) == SIGPIPE;
}

bool reopenCures(int error) {
  switch (-error) {
    case EIO:     // a sound server that died, a device that failed
    case ENODEV:  // a device unplugged
    case ENXIO:
    case EBADFD:  // a stream left in a state no call of ours put it in
    case ENOTCONN:
    case ECONNRESET:
    case ECONNREFUSED:
    case ESHUTDOWN:
      return true;
    default:
      return false;
  }
}

long rawVolume(long min, long max, int percent) {
  return static_cast<long>(static_cast<int64_t>(min) +
                           static_cast<int64_t>(percent) * (static_cast<int64_t>(max) - min) / 100);
}

int TTSControlBlock::initSpeaker(const char* device) {
  const auto logger = node_->get_logger();
  RCLCPP_INFO(logger, "Try to load speaker: %s", device);
  void** hints = nullptr;
  int err = 0;
  {
    DeviceCalls::Scope in_device(*hooks_.device_calls);
    err = snd_device_name_hint(-1, "pcm", &hints);
  }
  if (err < 0) {
    RCLCPP_ERROR(logger, "Error: snd_device_name_hint");
    return err;
  }
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    RCLCPP_INFO(logger, "Device name: %s", name ? name : "(null)");
    free(name);
  }
  snd_device_name_free_hint(hints);

  err = openSpeaker(device);
  if (err < 0) return err;
  RCLCPP_INFO(logger, "pcm init");
  DeviceCalls::Scope in_device(*hooks_.device_calls);
  return configureSpeaker(true);
}

// One open, blocking as the start-up opens; a stop asked before it is no
// reason to wait for a device.
int TTSControlBlock::openOnce(const char* device) {
  if (stopRequested()) return -ECANCELED;
  DeviceCalls::Scope in_device(*hooks_.device_calls);
  return snd_pcm_open(&pcm_handle_, device, SND_PCM_STREAM_PLAYBACK, 0);
}

int TTSControlBlock::openSpeaker(const char* device) {
  const auto logger = node_->get_logger();
  int err = openOnce(device);
  for (int retries = 0; err < 0 && retries < kOpenRetries; ++retries) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_open %d", err);
    if (!pauseUnlessStopped(kOpenRetryPauseSeconds)) {
      RCLCPP_INFO(logger, "Stopped while waiting to open the speaker");
      pcm_handle_ = nullptr;
      return err;
    }
    err = openOnce(device);
  }
  if (err < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_open %d", err);
    pcm_handle_ = nullptr;
  }
  return err;
}

int TTSControlBlock::configureSpeaker(bool dump) {
  const auto logger = node_->get_logger();
  rate_ = requested_rate_;
  frames_ = requested_frames_;
  snd_output_t* output = nullptr;
  if (dump) snd_output_stdio_attach(&output, stdout, 0);
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  int err = snd_pcm_hw_params_any(pcm_handle_, params);
  if (output) {
    snd_pcm_hw_params_dump(params, output);
    snd_output_close(output);
  }
  if (err < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_hw_params_any");
    return err;
  }
  if ((err = snd_pcm_hw_params_set_access(pcm_handle_, params, SND_PCM_ACCESS_RW_INTERLEAVED)) <
      0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_hw_params_set_access");
    return err;
  }
  if ((err = snd_pcm_hw_params_set_format(pcm_handle_, params, SND_PCM_FORMAT_FLOAT_LE)) < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_hw_params_set_format");
    return err;
  }
  snd_pcm_hw_params_set_subformat(pcm_handle_, params, SND_PCM_SUBFORMAT_STD);
  if ((err = snd_pcm_hw_params_set_rate_near(pcm_handle_, params, &rate_, nullptr)) < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_hw_params_set_rate_near");
    return err;
  }
  if ((err = snd_pcm_hw_params_set_channels(pcm_handle_, params, channels_)) < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_hw_params_set_channels");
    return err;
  }
  // The buffer is twice the period asked for, not the period granted.
  snd_pcm_uframes_t buffer_size = frames_ * 2;
  int dir = 0;
  if ((err = snd_pcm_hw_params_set_period_size_near(pcm_handle_, params, &frames_, &dir)) < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_hw_params_set_period_size_near");
    return err;
  }
  if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm_handle_, params, &buffer_size)) < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_hw_params_set_buffer_size_near");
    return err;
  }
  if ((err = snd_pcm_hw_params(pcm_handle_, params)) < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_hw_params. %d %s", err, snd_strerror(err));
    return err;
  }
  if ((err = snd_pcm_prepare(pcm_handle_)) < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_prepare");
    return err;
  }
  return 0;
}

void TTSControlBlock::reopenSpeaker() {
  const auto logger = node_->get_logger();
  RCLCPP_INFO(logger, "Reopen speaker: %s", speaker_device_name_.c_str());
  if (pcm_handle_) snd_pcm_close(pcm_handle_);
  pcm_handle_ = nullptr;
  // Opened without blocking, so that a device another program holds now
  // fails at once instead of holding the playback and the requests behind
  // it; then blocking, as the start-up opens it.
  int err = snd_pcm_open(&pcm_handle_, speaker_device_name_.c_str(), SND_PCM_STREAM_PLAYBACK,
                         SND_PCM_NONBLOCK);
  if (err < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_open %d", err);
    pcm_handle_ = nullptr;
    return;
  }
  snd_pcm_nonblock(pcm_handle_, 0);
  if (configureSpeaker(false) < 0) {
    snd_pcm_close(pcm_handle_);
    pcm_handle_ = nullptr;
    return;
  }
  device_lost_ = false;
  RCLCPP_INFO(logger, "pcm reopened: rate %u frames %lu", rate_, frames_);
  // A device opened anew plays at its own volume (a sound server started
  // again is at full volume): the start-up's volume is set again.
  setVolume(mixer_device_name_.c_str(), volume_percent_);
}

bool TTSControlBlock::noteDeviceFailure(int error) {
  if (interrupted_.load() || !reopenCures(error)) return false;
  if (!device_lost_.exchange(true)) {
    RCLCPP_ERROR(node_->get_logger(), "Error: the speaker failed (%d %s); it is opened again",
                 error, snd_strerror(error));
  }
  return true;
}

void TTSControlBlock::playRows(const AudioRows& rows) {
  const auto logger = node_->get_logger();
  DeviceCalls::Scope in_device(*hooks_.device_calls);
  // Only this thread uses the PCM now, so it can be replaced.
  if (device_lost_.load() && !interrupted_.load()) reopenSpeaker();
  // A stop or a newer request during the reopen: nothing starts.
  if (interrupted_.load()) return;
  if (!pcm_handle_) {
    RCLCPP_ERROR(logger, "Error: no speaker is open, nothing is played");
    RCLCPP_INFO(logger, "wav buffer: %zu", rows.size());
    return;
  }
  if (!playOnce(rows)) return;
  // The playback found the device gone (a sound server restarted since the
  // last playback, a speaker unplugged): once more on the device opened
  // again, from the start.
  reopenSpeaker();
  if (interrupted_.load()) return;
  if (!pcm_handle_) {
    RCLCPP_ERROR(logger, "Error: no speaker is open, nothing is played");
    return;
  }
  RCLCPP_INFO(logger, "The speaker is opened again and the text played from its start");
  playOnce(rows);
}

bool TTSControlBlock::playOnce(const AudioRows& rows) {
  const auto logger = node_->get_logger();
  bool device_gone = false;
  const int prepared = snd_pcm_prepare(pcm_handle_);
  if (prepared < 0) {
    RCLCPP_ERROR(logger, "Error: snd_pcm_prepare %d", prepared);
    device_gone = noteDeviceFailure(prepared);
  }
  RCLCPP_INFO(logger, "prepare pcm success in cache hit field");
  RCLCPP_INFO(logger, "wav buffer: %zu", rows.size());
  // Writes and the drain wait in bounded steps (see writeFrames).
  snd_pcm_nonblock(pcm_handle_, 1);
  if (writeRows(rows, device_gone)) {
    takeBrokenPipe();  // a log line's own is not the device's
    const int drained = drainFrames(pcm_handle_, interrupted_);
    const bool output_closed = takeBrokenPipe();
    RCLCPP_INFO(logger, "snd_pcm_drain result: %d", drained);
    if (drained < 0) noteDeviceFailure(drained);
    if (output_closed) {
      RCLCPP_ERROR(logger, "Error: the speaker's output was closed (broken pipe) in the drain");
    }
  }
  snd_pcm_nonblock(pcm_handle_, 0);
  return device_gone && !interrupted_.load();
}

bool TTSControlBlock::writeRows(const AudioRows& rows, bool& device_gone) {
  const auto logger = node_->get_logger();
  for (const auto& row : rows) {
    const snd_pcm_uframes_t frames = row.size() / channels_;
    // Only a SIGPIPE of the write itself is the device's: one left by an
    // earlier close or raised by a log line on a closed standard error
    // (with SIGPIPE ignored it still waits here) is not.
    takeBrokenPipe();
    const snd_pcm_sframes_t written =
        writeFrames(pcm_handle_, row.data(), frames, channels_, interrupted_);
    const bool output_closed = takeBrokenPipe();
    RCLCPP_INFO(logger, "de_padded wav size: %zu, snd_pcm_writei result: %ld", row.size(),
                static_cast<long>(written));
    // The output went nowhere (the write may even say it was made): the rest
    // could not be heard either. No reopen: it would wait for a new reader.
    if (output_closed) {
      RCLCPP_ERROR(logger,
                   "Error: the speaker's output was closed (broken pipe); the rest of the text "
                   "is not played");
      snd_pcm_drop(pcm_handle_);
      takeBrokenPipe();
      device_gone = false;
      return false;
    }
    if (written < 0 && noteDeviceFailure(static_cast<int>(written))) device_gone = true;
  }
  return true;
}

int TTSControlBlock::setVolume(const char* mixer_device, int percent) {
  const auto logger = node_->get_logger();
  percent = std::clamp(percent, 0, 100);
  snd_mixer_t* mixer = nullptr;
  int err = snd_mixer_open(&mixer, 0);
  if (err < 0) {
    RCLCPP_ERROR(logger, "Error: snd_mixer_open");
    return err;
  }
  // Every failure after the open closes the mixer unchecked and reports
  // the failed step.
  auto fail = [&](const char* message, int code) {
    RCLCPP_ERROR(logger, "%s", message);
    snd_mixer_close(mixer);
    return code;
  };
  if ((err = snd_mixer_attach(mixer, mixer_device)) < 0)
    return fail("Error: snd_mixer_attach", err);
  if ((err = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0) {
    return fail("Error: snd_mixer_selem_register", err);
  }
  if ((err = snd_mixer_load(mixer)) < 0) return fail("Error: snd_mixer_load", err);

  snd_mixer_selem_id_t* id = nullptr;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, "PCM");
  snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, id);
  if (!element) return fail("Error: snd_mixer_find_selem", -ENOENT);

  long min = 0;
  long max = 0;
  if ((err = snd_mixer_selem_get_playback_volume_range(element, &min, &max)) < 0) {
    return fail("Error: snd_mixer_selem_get_playback_volume_range", err);
  }
  if ((err = snd_mixer_selem_set_playback_volume_all(element, rawVolume(min, max, percent))) < 0) {
    return fail("Error: snd_mixer_selem_set_playback_volume_all", err);
  }
  if ((err = snd_mixer_close(mixer)) < 0) {
    RCLCPP_ERROR(logger, "Error: snd_mixer_close");
    return err;
  }
  return 0;
}

}  // namespace tts
