/*
 * Keeps the recorded take in the host's session. Save copies the frames out of the TakeStore, puts
 * them in a file or in the state itself, and adds the count and the length setting. Restore reads
 * these back and checks types and sizes before one RestoreTake call, so a state it refuses never
 * reaches the instance. The count marks that a take exists: Save stores nothing at a count of 0,
 * and Restore passes on an empty take when it finds no usable count.
 */
#include "TakeState.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Reads in blocks until fread returns 0, then tells the end of the file from an error by ferror.
// The caller's vector changes only on success.
bool ReadFrames(const std::string& path, std::vector<float>* frames) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<float> read;
  float block[4096];
  size_t got;
  while ((got = std::fread(block, sizeof(float), 4096, file)) > 0)
    read.insert(read.end(), block, block + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (ok) frames->swap(read);
  return ok;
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
    // Copies the text before both strings are freed. Without a mapped name the path itself is
    // stored.
    const std::string stored = named != nullptr ? named : path;
    std::free(named);
    std::free(path);
    // Tested after the frees so that a failed write does not leak the strings, and before any
    // store call so that no state names a broken file.
    if (!written) return LV2_STATE_ERR_UNKNOWN;
    // The size includes the terminating null, which Restore needs to read the value as a C string.
    store(state, urid(kTakeFile), stored.c_str(), stored.size() + 1, urid(LV2_ATOM__Path),
          LV2_STATE_IS_POD);
  } else {
    store(state, urid(kTakeChunk), frames.data(), frames.size() * sizeof(float),
          urid(LV2_ATOM__Chunk), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  }
  // This counts the whole take and can exceed the frames saved: 11 frames recorded into a ring of
  // 8 give a count of 11 with 8 frames. TakeStore::Load needs it to put them back in the same
  // slots, from 3 on.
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

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const* features) {
  BridgedInstance* instance = static_cast<BridgedInstance*>(handle);
  if (instance->Description().take_input < 0) return LV2_STATE_SUCCESS;  // no take declared
  const auto* map = static_cast<const LV2_URID_Map*>(instance->UridMap());
  if (map == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  auto urid = [&](const char* uri) { return map->map(map->handle, uri); };
  size_t size = 0;
  // Each retrieve call reuses these, so a value must be checked before the next one is fetched.
  uint32_t type = 0, flags = 0;

  const void* count_value = retrieve(state, urid(kTakeCount), &size, &type, &flags);
  if (count_value == nullptr || size != sizeof(int64_t) || type != urid(LV2_ATOM__Long)) {
    instance->RestoreTake({}, 0, 0);  // a session without a take: none now either
    return LV2_STATE_SUCCESS;
  }
  int64_t count;
  std::memcpy(&count, count_value, sizeof count);
  int32_t length = 0;
  const void* length_value = retrieve(state, urid(kTakeLength), &size, &type, &flags);
  if (length_value == nullptr || size != sizeof length || type != urid(LV2_ATOM__Float))
    return LV2_STATE_ERR_BAD_TYPE;
  std::memcpy(&length, length_value, sizeof length);  // the float's bits

  std::vector<float> frames;
  if (const void* path = retrieve(state, urid(kTakeFile), &size, &type, &flags)) {
    if (type != urid(LV2_ATOM__Path)) return LV2_STATE_ERR_BAD_TYPE;
    const auto* map_path =
        static_cast<const LV2_State_Map_Path*>(Feature(features, LV2_STATE__mapPath));
    char* absolute = map_path != nullptr
                         ? map_path->absolute_path(map_path->handle, static_cast<const char*>(path))
                         : nullptr;
    const std::string file = absolute != nullptr ? absolute : static_cast<const char*>(path);
    std::free(absolute);
    if (!ReadFrames(file, &frames)) return LV2_STATE_ERR_UNKNOWN;
  } else if (const void* chunk = retrieve(state, urid(kTakeChunk), &size, &type, &flags)) {
    // A size that is no multiple of 4 bytes cannot be whole floats; 10 is refused, 12 gives three
    // frames.
    if (type != urid(LV2_ATOM__Chunk) || size % sizeof(float) != 0) return LV2_STATE_ERR_BAD_TYPE;
    frames.resize(size / sizeof(float));
    std::memcpy(frames.data(), chunk, size);
  } else {
    return LV2_STATE_ERR_NO_PROPERTY;
  }
  // The sign is tested before the cast, which would turn a negative count into a huge one. A count
  // above the number of frames is normal after the ring wrapped; 5 with 8 frames is refused.
  if (count <= 0 || static_cast<uint64_t>(count) < frames.size()) return LV2_STATE_ERR_BAD_TYPE;
  instance->RestoreTake(frames, static_cast<uint64_t>(count), length);
  return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kInterface = {Save, Restore};

}  // namespace

const LV2_State_Interface* TakeStateInterface() { return &kInterface; }

}  // namespace ovlv2
