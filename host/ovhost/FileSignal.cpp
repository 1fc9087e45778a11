/*
 * Hands each block request to the shared file reader for one channel, and describes channels
 * counted from 1.
 */
#include "FileSignal.h"

namespace ovtool {

void FileSignal::Fill(uint64_t first, int count, float* out) {
  m_file->Read(m_channel, first, count, out);
}

std::string FileSignal::Describe() const {
  std::string text = "'" + m_file->Path() + "'";
  if (m_file->Channels() > 1) text += " channel " + std::to_string(m_channel + 1);
  return text;
}

}  // namespace ovtool
