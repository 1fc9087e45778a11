#include "TakeStore.h"

namespace ovlv2 {

void TakeStore::Reserve(uint64_t frames) {
  uint64_t size = 1;
  while (size < frames) size <<= 1;
  m_frames.assign(size, 0.0f);
  Begin();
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
