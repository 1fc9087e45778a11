#include "TakeState.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TakeFile.h"

namespace ovlv2 {

namespace {

// These keys are written into sessions, so changing one hides the takes already saved under it. A
// state holds either the file or the frames, never both from one Save.
constexpr const char kTakeFile[] = "urn:orvane:lv2:take#file";
constexpr const char kTakeChunk[] = "urn:orvane:lv2:take#frames";
constexpr const char kTakeCount[] = "urn:orvane:lv2:take#count";
constexpr const char kTakeLength[] = "urn:orvane:lv2:take#length-setting";

// The feature array ends with a null pointer. Null means the host does not offer the feature, and
// callers then take their fallback.
const void* Feature(const LV2_Feature* const* features, const char* uri) {
  if (features == nullptr) return nullptr;
  for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  }
  return nullptr;
}

/** The take's frames the store holds, read while run() may append to it:
 *  read again when a new take began meanwhile or the ring moved over what
 *  was read; after a few tries, what was read last. */
std::vector<float> SnapshotOf(const TakeStore& take, uint64_t* count) {
  std::vector<float> frames;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Generation is read before the count and compared after the copy, so a Begin in between shows
    // up as a changed number.
    const uint64_t generation = take.Generation();
    *count = take.Count();
    const uint64_t kept = take.Kept(*count);
    frames.resize(kept);
    for (uint64_t k = 0; k < kept; ++k) frames[k] = take.Frame(*count, k);
    const uint64_t after = take.Count();
    // Appending harms the copy only once the ring wraps. With room for 8 frames, a count going
    // from 5 to 7 fills unread slots 5 and 6, and the copy stands; from 8 to 9 it replaces slot 0,
    // the oldest frame, and the copy is made again.
    const bool overwritten = after > take.Capacity() && after != *count;
    if (take.Generation() == generation && !overwritten) break;
  }
  return frames;
}

bool WriteFrames(const std::string& path, const std::vector<float>& frames) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(frames.data(), sizeof(float), frames.size(), file) ==
                       frames.size();
  // fclose stands first so the file is closed even after a short write, and its result counts
  // because buffered data may fail only when flushed.
  return std::fclose(file) == 0 && written;
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store,
                      LV2_State_Handle state, uint32_t, const LV2_Feature* const* features) {
  const BridgedInstance* instance = static_cast<const BridgedInstance*>(handle);
  uint64_t count = 0;
  const std::vector<float> frames = SnapshotOf(instance->Take(), &count);
  if (count == 0) return LV2_STATE_SUCCESS;  // no take: nothing to keep
  const auto* map = static_cast<const LV2_URID_Map*>(instance->UridMap());
  if (map == nullptr) return LV2_STATE_ERR_NO_FEATURE;

  auto urid = [&](const char* uri) { return map->map(map->handle, uri); };
  const auto* make_path =
      static_cast<const LV2_State_Make_Path*>(Feature(features, LV2_STATE__makePath));
  const auto* map_path =
      static_cast<const LV2_State_Map_Path*>(Feature(features, LV2_STATE__mapPath));
  if (make_path != nullptr) {
    char* path = make_path->path(make_path->handle, "take.f32");
    if (path == nullptr) return LV2_STATE_ERR_UNKNOWN;
    const bool written = WriteFrames(path, frames);
    char* named = map_path != nullptr ? map_path->abstract_path(map_path->handle, path) : nullptr;
    const std::string stored = named != nullptr ? named : path;
    std::free(named);
    std::free(path);
    if (!written) return LV2_STATE_ERR_UNKNOWN;
    store(state, urid(kTakeFile), stored.c_str(), stored.size() + 1, urid(LV2_ATOM__Path),
          LV2_STATE_IS_POD);
  } else {
    store(state, urid(kTakeChunk), frames.data(), frames.size() * sizeof(float),
          urid(LV2_ATOM__Chunk), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  }
  // The file the take came from, for the host's file chooser.
  const std::string file = instance->HasSoundFile() ? instance->SoundFilePath() : std::string();
  if (!file.empty()) {
    char* named = map_path != nullptr ? map_path->abstract_path(map_path->handle, file.c_str()) : nullptr;
    const std::string stored_file = named != nullptr ? named : file;
    std::free(named);
    store(state, urid(kSoundFileProperty), stored_file.c_str(), stored_file.size() + 1,
          urid(LV2_ATOM__Path), LV2_STATE_IS_POD);
  }
  const int64_t frames_recorded = static_cast<int64_t>(count);
  store(state, urid(kTakeCount), &frames_recorded, sizeof frames_recorded, urid(LV2_ATOM__Long),
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  // The length setting as the float the module holds (its PinUpdate value's bits).
  const int32_t bits = instance->TakeLengthValue();
  float length;
  std::memcpy(&length, &bits, sizeof length);
  store(state, urid(kTakeLength), &length, sizeof length, urid(LV2_ATOM__Float),
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  return LV2_STATE_SUCCESS;
}

/** A value of the session, checked for its type and size before it is read. */
struct Retrieved {
  const void* value = nullptr;
  size_t size = 0;
  uint32_t type = 0;
};

Retrieved RetrieveValue(LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                        LV2_URID key) {
  Retrieved got;
  uint32_t flags = 0;
  got.value = retrieve(state, key, &got.size, &got.type, &flags);
  return got;
}

/** A refused take: the host's log says why, and the plug-in goes on with
 *  what it held. */
LV2_State_Status Refuse(const BridgedInstance& instance, LV2_State_Status status,
                        const std::string& why) {
  instance.Log().Error(instance.Description().name + ": the saved take is not restored: " + why);
  return status;
}

/** The take of a saved session, every value's type and size checked: the
 *  frame count a positive Long, the length setting a finite Float within its
 *  port's range, the file's path a string that ends within its size, the
 *  frames (file or chunk) agreeing with the count and all finite. Anything
 *  else is refused whole and the instance keeps the take it held. */
LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const* features) {
  BridgedInstance* instance = static_cast<BridgedInstance*>(handle);
  const PluginDescription& description = instance->Description();
  if (description.take_input < 0) return LV2_STATE_SUCCESS;  // no take declared
  const auto* map = static_cast<const LV2_URID_Map*>(instance->UridMap());
  if (map == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  auto urid = [&](const char* uri) { return map->map(map->handle, uri); };

  const auto* map_path =
      static_cast<const LV2_State_Map_Path*>(Feature(features, LV2_STATE__mapPath));
  // The sound file the take came from, as a path that ends within its value.
  std::string sound_file;
  const Retrieved file_value = instance->HasSoundFile()
                                   ? RetrieveValue(retrieve, state, urid(kSoundFileProperty))
                                   : Retrieved{};
  if (file_value.value != nullptr) {
    const char* text = static_cast<const char*>(file_value.value);
    if (file_value.type != urid(LV2_ATOM__Path) || file_value.size == 0 ||
        std::memchr(text, '\0', file_value.size) == nullptr) {
      return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE, "its sound file is not named by a Path");
    }
    char* absolute = map_path != nullptr ? map_path->absolute_path(map_path->handle, text) : nullptr;
    sound_file = absolute != nullptr ? absolute : text;
    std::free(absolute);
  }

  const Retrieved count_value = RetrieveValue(retrieve, state, urid(kTakeCount));
  if (count_value.value == nullptr) {
    // A session without a take: none now either, unless it names a sound
    // file to load (at its length setting, or the one in force).
    if (sound_file.empty()) {
      instance->RestoreTake({}, 0, 0);
      return LV2_STATE_SUCCESS;
    }
    const Retrieved length = RetrieveValue(retrieve, state, urid(kTakeLength));
    float ms = std::numeric_limits<float>::quiet_NaN();  // none: the setting in force
    if (length.value != nullptr && length.type == urid(LV2_ATOM__Float) && length.size == sizeof ms)
      std::memcpy(&ms, length.value, sizeof ms);
    return instance->LoadSoundFileNow(sound_file, ms) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
  }
  if (count_value.type != urid(LV2_ATOM__Long) || count_value.size != sizeof(int64_t))
    return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE, "its frame count is no Long");
  int64_t count;
  std::memcpy(&count, count_value.value, sizeof count);
  if (count <= 0)
    return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE,
                  "its frame count " + std::to_string(count) + " is not positive");

  const Retrieved length_value = RetrieveValue(retrieve, state, urid(kTakeLength));
  if (length_value.value == nullptr || length_value.type != urid(LV2_ATOM__Float) ||
      length_value.size != sizeof(float)) {
    return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE, "its length setting is missing or no Float");
  }
  float length;
  std::memcpy(&length, length_value.value, sizeof length);
  const PortDescription& length_port =
      description.ports[static_cast<size_t>(description.take_length)];
  if (!std::isfinite(length) ||
      (length_port.has_range && (length < length_port.minimum || length > length_port.maximum))) {
    return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE,
                  "its length setting " + std::to_string(length) + " is outside the range of \"" +
                      DisplayName(length_port.name) + "\"");
  }
  int32_t length_bits;
  std::memcpy(&length_bits, &length, sizeof length_bits);  // the value the module is sent

  std::vector<float> frames;
  std::string why;
  const Retrieved path = RetrieveValue(retrieve, state, urid(kTakeFile));
  if (path.value != nullptr) {
    const char* text = static_cast<const char*>(path.value);
    if (path.type != urid(LV2_ATOM__Path) || path.size == 0 ||
        std::memchr(text, '\0', path.size) == nullptr) {
      return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE, "its file is not named by a Path");
    }
    char* absolute = map_path != nullptr ? map_path->absolute_path(map_path->handle, text) : nullptr;
    const std::string file = absolute != nullptr ? absolute : text;
    std::free(absolute);
    if (!ReadTakeFile(file, count, instance->Take().Capacity(), &frames, &why))
      return Refuse(*instance, LV2_STATE_ERR_UNKNOWN, "its file " + file + ": " + why);
  } else {
    const Retrieved chunk = RetrieveValue(retrieve, state, urid(kTakeChunk));
    if (chunk.value == nullptr)
      return Refuse(*instance, LV2_STATE_ERR_NO_PROPERTY, "it has neither a file nor frames");
    if (chunk.type != urid(LV2_ATOM__Chunk) || chunk.size % sizeof(float) != 0)
      return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE, "its frames are no Chunk of floats");
    const uint64_t in_chunk = chunk.size / sizeof(float);
    if (!TakeLengthAgrees(in_chunk, count, &why))
      return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE, "its frames: " + why);
    // Only the frames the store holds, the chunk's last ones.
    const uint64_t wanted = std::min<uint64_t>(in_chunk, instance->Take().Capacity());
    frames.resize(wanted);
    std::memcpy(frames.data(),
                static_cast<const char*>(chunk.value) + (in_chunk - wanted) * sizeof(float),
                wanted * sizeof(float));
    if (!FramesAreFinite(frames, in_chunk - wanted, &why))
      return Refuse(*instance, LV2_STATE_ERR_BAD_TYPE, "its frames: " + why);
  }
  instance->RestoreTake(frames, static_cast<uint64_t>(count), length_bits);
  if (!sound_file.empty()) instance->RestoreSoundFilePath(sound_file);
  return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kInterface = {Save, Restore};

}  // namespace

const LV2_State_Interface* TakeStateInterface() { return &kInterface; }

}  // namespace ovlv2
