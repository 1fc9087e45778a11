// The sound file parameter's side of an instance: a patch message at the
// atom input schedules a file's loading on the host's worker; the worker
// reads it (SoundFile.cpp) and hands it to the audio thread, which makes it
// the take, feeds it to the module and hands what was read back to the
// worker to free; the file's name is kept for the host's chooser and the
// session. BridgedInstance wires these into run(), the worker interface and
// the state.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "BridgedInstance.h"
#include "SoundFile.h"

namespace ovlv2 {

namespace {

/** What the worker hands the audio thread: a file read, or a file refused. */
struct LoadedSoundFile {
  SoundFileTake take;
  std::string path;
};

/** What the audio thread hands the worker back: the read file, to free. */
struct Release {
  uint64_t marker;  // kReleaseMarker
  LoadedSoundFile* loaded;
};
constexpr uint64_t kReleaseMarker = ~uint64_t{0};

}  // namespace

/** A patch message at the atom input: a new file to load (on the worker,
 *  with the frames that fit the take now), or the host asking for the file. */
void BridgedInstance::HandleMessage(const LV2_Atom* atom, uint32_t size) {
  if (!HasSoundFile()) return;
  struct {
    uint64_t most_frames;
    char path[kLongestPath];
  } request;
  switch (m_sound_file.Read(atom, size, request.path, sizeof request.path)) {
    case SoundFileParameter::Message::kSet:
      if (m_schedule != nullptr) {
        request.most_frames = FramesThatFit();
        const uint32_t bytes =
            static_cast<uint32_t>(sizeof request.most_frames + std::strlen(request.path) + 1);
        m_schedule->schedule_work(m_schedule->handle, bytes, &request);
      }
      break;
    case SoundFileParameter::Message::kGet:
      m_notify_pending = true;
      break;
    case SoundFileParameter::Message::kNone:
      break;
  }
}

uint64_t BridgedInstance::FramesThatFit() const {
  if (m_description.take_length < 0) return 0;
  float ms;
  std::memcpy(&ms, &m_sent[static_cast<size_t>(m_description.take_length)], sizeof ms);
  const double frames = std::floor(static_cast<double>(ms) * m_sample_rate * 0.001);
  if (!(frames > 0.0)) return 0;
  return std::min<uint64_t>(static_cast<uint64_t>(std::min(frames, 1e15)), m_take.Store().Capacity());
}

/** On the host's worker thread: reads the file, or frees one installed. */
LV2_Worker_Status BridgedInstance::Work(LV2_Worker_Respond_Function respond,
                                        LV2_Worker_Respond_Handle handle, uint32_t size,
                                        const void* data) {
  if (size == sizeof(Release)) {
    Release release;
    std::memcpy(&release, data, sizeof release);
    if (release.marker == kReleaseMarker) {
      delete release.loaded;
      return LV2_WORKER_SUCCESS;
    }
  }
  if (size <= sizeof(uint64_t)) return LV2_WORKER_ERR_UNKNOWN;
  uint64_t most_frames;
  std::memcpy(&most_frames, data, sizeof most_frames);
  const char* text = static_cast<const char*>(data) + sizeof most_frames;
  const size_t length = size - sizeof most_frames;
  if (std::memchr(text, '\0', length) == nullptr) return LV2_WORKER_ERR_UNKNOWN;
  std::unique_ptr<LoadedSoundFile> loaded(new (std::nothrow) LoadedSoundFile());
  if (loaded == nullptr) return LV2_WORKER_ERR_NO_SPACE;
  loaded->path = text;
  std::string why;
  if (most_frames == 0) {
    m_log.Error(m_description.name + ": the sound file " + loaded->path +
                " is not loaded: the take holds no frame at this length setting");
    return LV2_WORKER_ERR_UNKNOWN;
  }
  if (!ReadSoundFile(loaded->path, m_sample_rate, most_frames, &loaded->take, &why)) {
    m_log.Error(m_description.name + ": the sound file " + loaded->path + " is not loaded: " + why);
    return LV2_WORKER_ERR_UNKNOWN;
  }
  if (loaded->take.shortened) {
    m_log.Warning(m_description.name + ": the sound file " + loaded->path +
                  " is longer than the take can hold: its first " +
                  std::to_string(loaded->take.frames.size()) + " frames are kept");
  }
  LoadedSoundFile* handed = loaded.release();
  if (respond(handle, sizeof handed, &handed) != LV2_WORKER_SUCCESS) {
    delete handed;
    return LV2_WORKER_ERR_NO_SPACE;
  }
  return LV2_WORKER_SUCCESS;
}

/** On the audio thread, between runs: the read file becomes the take and is
 *  fed to the module; what was read goes back to the worker to be freed. */
LV2_Worker_Status BridgedInstance::WorkResponse(uint32_t size, const void* data) {
  if (size != sizeof(LoadedSoundFile*)) return LV2_WORKER_ERR_UNKNOWN;
  LoadedSoundFile* loaded;
  std::memcpy(&loaded, data, sizeof loaded);
  const std::vector<float>& frames = loaded->take.frames;
  m_take.Store().Load(frames, frames.size());
  m_take_length_value = m_sent[static_cast<size_t>(m_description.take_length)];
  SetSoundFilePath(loaded->path.c_str());
  m_notify_pending = true;
  if (m_record != nullptr) FeedTake(true);
  m_file_generation.store(m_take.Store().Generation(), std::memory_order_release);
  const Release release{kReleaseMarker, loaded};
  if (m_schedule == nullptr ||
      m_schedule->schedule_work(m_schedule->handle, sizeof release, &release) != LV2_WORKER_SUCCESS) {
    // Never freed on the audio thread: kept until the instance goes.
    if (m_unreleased == nullptr) m_unreleased = loaded;
  }
  return LV2_WORKER_SUCCESS;
}

void BridgedInstance::SetSoundFilePath(const char* path) {
  m_path_writes.fetch_add(1, std::memory_order_acq_rel);
  const size_t length = std::min(std::strlen(path), kLongestPath - 1);
  std::memcpy(m_sound_file_path, path, length);
  m_sound_file_path[length] = '\0';
  m_path_writes.fetch_add(1, std::memory_order_acq_rel);
}

/** Read while the audio thread may be writing it: again until one write's
 *  path was read whole. */
std::string BridgedInstance::SoundFilePath() const {
  std::string path;
  // A take recorded since, or discarded, is no longer the file's.
  if (m_take.Store().Generation() != m_file_generation.load(std::memory_order_acquire)) return path;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint32_t before = m_path_writes.load(std::memory_order_acquire);
    path.assign(m_sound_file_path, strnlen(m_sound_file_path, kLongestPath));
    if (before % 2 == 0 && m_path_writes.load(std::memory_order_acquire) == before) break;
  }
  return path;
}

void BridgedInstance::RestoreSoundFilePath(const std::string& path) {
  SetSoundFilePath(path.c_str());
  m_file_generation.store(m_take.Store().Generation(), std::memory_order_release);
  m_notify_pending = true;
}

bool BridgedInstance::LoadSoundFileNow(const std::string& path, float ms) {
  SoundFileTake take;
  std::string why;
  // The setting given, else the one the host's port holds now, else its default.
  const PortDescription& length = m_description.ports[static_cast<size_t>(m_description.take_length)];
  if (!(ms >= length.minimum && ms <= length.maximum)) {
    const int32_t reading = m_controls.Value(length);
    std::memcpy(&ms, &reading, sizeof ms);
  }
  if (!(ms >= length.minimum && ms <= length.maximum)) ms = length.default_value;
  int32_t length_bits;
  std::memcpy(&length_bits, &ms, sizeof length_bits);
  const uint64_t fit = std::min<uint64_t>(
      static_cast<uint64_t>(std::max(0.0, std::floor(static_cast<double>(ms) * m_sample_rate * 0.001))),
      m_take.Store().Capacity());
  if (fit == 0 || !ReadSoundFile(path, m_sample_rate, fit, &take, &why)) {
    m_log.Error(m_description.name + ": the sound file " + path + " is not loaded: " +
                (fit == 0 ? std::string("the take holds no frame") : why));
    return false;
  }
  if (take.shortened) {
    m_log.Warning(m_description.name + ": the sound file " + path +
                  " is longer than the take can hold: its first " +
                  std::to_string(take.frames.size()) + " frames are kept");
  }
  RestoreTake(take.frames, take.frames.size(), length_bits);
  RestoreSoundFilePath(path);
  return true;
}

void BridgedInstance::FreeUnreleased() { delete static_cast<LoadedSoundFile*>(m_unreleased); }

}  // namespace ovlv2
