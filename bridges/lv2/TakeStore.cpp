#include "TakeStore.h"

#include <algorithm>
#include <cstring>

namespace ovlv2 {

void TakeStore::Reserve(uint64_t frames) {
  uint64_t size = 1;
  while (size < frames) size <<= 1;
  m_frames.assign(size, 0.0f);
  Begin();
}

void TakeStore::Append(const float* frames, uint64_t count) {
  const uint64_t size = m_frames.size();
  const uint64_t recorded = m_count.load(std::memory_order_relaxed);
  // Only the frames the ring keeps: the last `size` of them.
  const uint64_t skipped = count > size ? count - size : 0;
  uint64_t at = (recorded + skipped) & (size - 1);
  for (uint64_t done = skipped; done < count;) {
    const uint64_t piece = std::min(count - done, size - at);
    std::memcpy(&m_frames[at], frames + done, piece * sizeof(float));
    done += piece;
    at = (at + piece) & (size - 1);
  }
  m_count.store(recorded + count, std::memory_order_release);
}

void TakeStore::Load(const std::vector<float>& last, uint64_t count) {
  Begin();
  const uint64_t given = last.size() < count ? last.size() : count;
  const uint64_t kept = Kept(given);
  // The frames land where Append would have put them during the take; the
  // ring's frames before them, which the session does not hold (it was saved
  // from a shorter store), are silence rather than an older take's.
  const uint64_t first = count - kept;
  for (uint64_t k = count - Kept(count); k < first; ++k) m_frames[k & (m_frames.size() - 1)] = 0.0f;
  for (uint64_t k = 0; k < kept; ++k) {
    m_frames[(first + k) & (m_frames.size() - 1)] = last[given - kept + k];
  }
  m_count.store(count, std::memory_order_release);
}

}  // namespace ovlv2
