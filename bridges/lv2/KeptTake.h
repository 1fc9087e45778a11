// The take the plug-in keeps for the session: the take input's frames while
// the take record input is above zero, as the module records them, so that a
// state save can write them and a fresh module be fed them. A piece is
// scanned for where recording starts and ends, and its recorded frames are
// copied into the store in one go; outside a recording nothing is copied.
#pragma once

#include <cstdint>

#include "FrameRuns.h"
#include "TakeStore.h"

namespace ovlv2 {

class KeptTake {
 public:
  /** Room for `frames` frames (and more: a power of two). */
  void Reserve(uint64_t frames) { m_store.Reserve(frames); }
  /** The frames of one piece; a frame at zero or below ends the take, the
   *  next one above zero begins a new one. */
  void Keep(const float* input, const float* record, int frames) {
    // Most pieces record nothing, or record throughout.
    if (!m_recording) {
      if (AnyAboveZero(record, frames)) KeepWhereRecorded(input, record, frames);
    } else if (AnyNotAboveZero(record, frames)) {
      KeepWhereRecorded(input, record, frames);
    } else {
      m_store.Append(input, static_cast<uint64_t>(frames));
    }
  }
  /** The module discarded its recording (its length setting changed). */
  void Discard() { m_store.Begin(); }
  /** Whether the last frame seen was recorded: a fresh module fed the take
   *  goes on recording into it while the record input stays high. */
  void SetRecording(bool recording) { m_recording = recording; }

  const TakeStore& Store() const { return m_store; }
  TakeStore& Store() { return m_store; }

 private:
  /** A piece where a take starts or ends: its runs of recorded frames. */
  void KeepWhereRecorded(const float* input, const float* record, int frames) {
    for (int f = 0; f < frames;) {
      if (!m_recording) {
        f += FirstAboveZero(record + f, frames - f);
        if (f == frames) break;
        m_store.Begin();
        m_recording = true;
      }
      const int end = f + FirstNotAboveZero(record + f, frames - f);
      m_store.Append(input + f, static_cast<uint64_t>(end - f));
      if (end < frames) m_recording = false;
      f = end;
    }
  }

  TakeStore m_store;         // the frames
  bool m_recording = false;  // the last frame's take record input was above zero
};

}  // namespace ovlv2
