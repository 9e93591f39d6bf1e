// The writes and the drain of one playback, made of non-blocking calls and
// short waits so that a stop ends them on every device.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>

namespace tts {

// Writes one row of interleaved frames, as a blocking write would, on a PCM
// in non-blocking mode; `stop` ends it and drops the PCM, also when it comes
// while an underrun restarts the PCM. Returns the frames written, or the
// error when none were.
snd_pcm_sframes_t writeFrames(snd_pcm_t* pcm, const float* samples, snd_pcm_uframes_t frames,
                              unsigned channels, const std::atomic<bool>& stop);

// The drain: waits in short steps until the device has played what was
// written (on a sound server: until it has run dry), then stops the PCM.
// Returns 0 once all was played, -EBADFD when it was cut short (a drop or
// `stop`), or the error of the final stop.
//
// A device that fails meanwhile (a sound server that died) returns its error.
int drainFrames(snd_pcm_t* pcm, const std::atomic<bool>& stop);

// Makes a write of this thread to a pipe without a reader fail instead of
// ending the process (ALSA's file plugin on a FIFO): SIGPIPE is blocked in
// the thread and waits for takeBrokenPipe().
void blockBrokenPipeSignal();
// True when a write of this thread met a pipe without a reader since the
// last look. The file plugin only prints such a failure and reports the
// write as made, so this is the one sign of it.
bool takeBrokenPipe();

// True for an error of a device that has gone away or broken its stream (a
// sound server restarted, a USB speaker unplugged): a new open may cure it,
// while a prepare cannot.
bool reopenCures(int error);

}  // namespace tts
