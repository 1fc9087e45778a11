// The frames of the module's take, as the bridge saw them go in: the take
// input's frames while the take record input is above zero, counted from the
// take's first frame. The module keeps its recording where the host cannot
// read it, so the bridge keeps this copy to save with the session and feeds
// it back with Record high to give a new module instance the same take.
//
// The store is a power-of-two ring claimed outside run(), at least as long as
// the longest take the module holds, so it always holds the frames the module
// keeps. Append is called on the audio thread; a state save on another thread
// reads the frames while they may be appended to, and checks with Generation
// and Count that it read one take's frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace ovlv2 {

class TakeStore {
 public:
  /** Claims room for `frames` frames, rounded up to a power of two; empty. */
  void Reserve(uint64_t frames);
  uint64_t Capacity() const { return m_frames.size(); }

  /** A new take begins (or the module discarded the last one). */
  void Begin() {
    m_count.store(0, std::memory_order_relaxed);
    m_generation.fetch_add(1, std::memory_order_release);
  }
  void Append(float frame) {
    const uint64_t count = m_count.load(std::memory_order_relaxed);
    m_frames[count & (m_frames.size() - 1)] = frame;
    m_count.store(count + 1, std::memory_order_release);
  }
  /** `count` frames at once, oldest first: the ring takes the last of them. */
  void Append(const float* frames, uint64_t count);
  /** Frames recorded in the take, those the ring no longer holds included. */
  uint64_t Count() const { return m_count.load(std::memory_order_acquire); }
  uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
  /** The frames the ring holds, Kept(count) of them: the take's last ones. */
  uint64_t Kept(uint64_t count) const {
    return count < m_frames.size() ? count : m_frames.size();
  }
  /** The k-th oldest frame the ring holds of a take of `count` frames. */
  float Frame(uint64_t count, uint64_t k) const {
    const uint64_t first = count - Kept(count);
    return m_frames[(first + k) & (m_frames.size() - 1)];
  }

  /** A take of `count` frames whose last frames are `last` (oldest first);
   *  frames beyond the ring's length are dropped from the front. */
  void Load(const std::vector<float>& last, uint64_t count);

 private:
  std::vector<float> m_frames{0.0f};
  std::atomic<uint64_t> m_count{0};
  std::atomic<uint64_t> m_generation{0};
};

}  // namespace ovlv2
