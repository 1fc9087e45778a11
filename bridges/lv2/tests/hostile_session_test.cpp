// Saved sessions a stranger hands over, restored into the Sampler's bridge
// the way a host restores a state: every value is whatever the session says,
// of any type and size, and the take's file may be a device, a FIFO, a link,
// huge, truncated or full of NaN. Each refused session leaves a message in
// the host's log and the plug-in playing exactly as it would have without
// the restore; each sound one is restored. Run under AddressSanitizer in the
// sanitized build, where a read past a value's end fails the test.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "HostLog.h"

namespace {

LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
  static std::map<std::string, LV2_URID> ids;
  return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}
LV2_URID_Map g_map{nullptr, MapUri};
LV2_URID Urid(const char* uri) { return MapUri(nullptr, uri); }

/** One value of a session, as a host's retrieve function hands it over. */
struct Value {
  std::string key;         // the property's URI
  std::string type;        // its type's URI
  std::vector<char> bytes;  // exactly `size` bytes, no terminator added
};

Value Bytes(const std::string& key, const std::string& type, const void* data, size_t size) {
  const char* begin = static_cast<const char*>(data);
  return Value{key, type, std::vector<char>(begin, begin + size)};
}
Value Long(int64_t count) {
  return Bytes("urn:orvane:lv2:take#count", LV2_ATOM__Long, &count, sizeof count);
}
Value Length(float ms) {
  return Bytes("urn:orvane:lv2:take#length-setting", LV2_ATOM__Float, &ms, sizeof ms);
}
/** The file's path with its terminating zero, as a host stores a Path. */
Value File(const std::string& path) {
  return Bytes("urn:orvane:lv2:take#file", LV2_ATOM__Path, path.c_str(), path.size() + 1);
}
Value Chunk(const std::vector<float>& frames) {
  return Bytes("urn:orvane:lv2:take#frames", LV2_ATOM__Chunk, frames.data(),
               frames.size() * sizeof(float));
}

struct Session {
  std::vector<Value> values;
};

const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                     uint32_t* flags) {
  for (const Value& value : static_cast<const Session*>(handle)->values) {
    if (Urid(value.key.c_str()) != key) continue;
    *size = value.bytes.size();
    *type = Urid(value.type.c_str());
    *flags = LV2_STATE_IS_POD;
    return value.bytes.data();
  }
  return nullptr;
}

constexpr uint32_t kBlock = 256;
constexpr size_t kFrames = 48 * kBlock;
constexpr size_t kRestoreAt = 16 * kBlock;  // after the recording, before the gate

/** The Sampler's bundle opened and one instance of it, as a host holds one. */
class SamplerInstance {
 public:
  SamplerInstance() {
    const std::string bundle = OV_LV2_DIR "/sampler.lv2/";
    std::string error;
    m_library = ovhost::DynamicLibrary::Open(bundle + "ov_lv2_bridge.so", &error);
    if (m_library == nullptr) return;
    auto entry =
        reinterpret_cast<LV2_Lib_Descriptor_Function>(m_library->Symbol("lv2_lib_descriptor"));
    const LV2_Feature* none[] = {nullptr};
    const LV2_Lib_Descriptor* lib = entry != nullptr ? entry(bundle.c_str(), none) : nullptr;
    m_descriptor = lib != nullptr ? lib->get_plugin(lib->handle, 0) : nullptr;
    if (m_descriptor == nullptr) return;
    const LV2_Feature* features[] = {&m_map_feature, &m_log_feature, nullptr};
    m_handle = m_descriptor->instantiate(m_descriptor, 48000.0, bundle.c_str(), features);
    if (m_handle == nullptr) return;
    for (uint32_t port = 0; port < 4; ++port)
      m_descriptor->connect_port(m_handle, port, m_inputs[port].data());
    m_descriptor->connect_port(m_handle, 7, m_output.data());
    for (uint32_t port : {4u, 5u, 6u, 8u, 9u, 10u, 11u})
      m_descriptor->connect_port(m_handle, port, &m_controls[port]);
    m_state = static_cast<const LV2_State_Interface*>(
        m_descriptor->extension_data(LV2_STATE__interface));
  }
  ~SamplerInstance() {
    if (m_handle != nullptr) m_descriptor->cleanup(m_handle);
  }
  bool Ready() const { return m_handle != nullptr && m_state != nullptr; }
  const LogMessages& Log() const { return m_log; }

  /** The session's frames: a take recorded over the first 2048 frames, the
   *  state restored (when given) at kRestoreAt, then the gate held high. */
  std::vector<float> Play(const Session* restored, LV2_State_Status* status) {
    m_descriptor->activate(m_handle);
    std::vector<float> out;
    for (size_t start = 0; start < kFrames; start += kBlock) {
      if (start == kRestoreAt && restored != nullptr) {
        *status = m_state->restore(m_handle, Retrieve, const_cast<Session*>(restored),
                                   LV2_STATE_IS_POD, nullptr);
      }
      for (uint32_t f = 0; f < kBlock; ++f) {
        const size_t frame = start + f;
        m_inputs[0][f] = static_cast<float>(0.6 * std::sin(0.01 * static_cast<double>(frame)));
        m_inputs[1][f] = 0.0f;
        m_inputs[2][f] = frame >= 6000 ? 1.0f : 0.0f;
        m_inputs[3][f] = frame < 2048 ? 1.0f : 0.0f;
      }
      m_descriptor->run(m_handle, kBlock);
      out.insert(out.end(), m_output.begin(), m_output.end());
    }
    m_descriptor->deactivate(m_handle);
    return out;
  }

 private:
  std::unique_ptr<ovhost::DynamicLibrary> m_library;
  const LV2_Descriptor* m_descriptor = nullptr;
  LV2_Handle m_handle = nullptr;
  const LV2_State_Interface* m_state = nullptr;
  LogMessages m_log;
  LV2_Log_Log m_log_interface{&m_log, LogPrintf, LogVprintf};
  LV2_Feature m_map_feature{LV2_URID__map, &g_map};
  LV2_Feature m_log_feature{LV2_LOG__log, &m_log_interface};
  std::vector<std::vector<float>> m_inputs = std::vector<std::vector<float>>(4, std::vector<float>(kBlock));
  std::vector<float> m_output = std::vector<float>(kBlock);
  // Loop, Direction, Monitor, Max Sample ms, the Pitch knob, the two switches.
  std::map<uint32_t, float> m_controls = {{4, 0.0f}, {5, 0.0f},    {6, 0.0f}, {8, 1000.0f},
                                          {9, 5.0f}, {10, 0.0f}, {11, 0.0f}};
};

std::string WorkFile(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(OV_TEST_WORK_DIR) / "hostile";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / name;
  std::filesystem::remove(path);
  return path.string();
}

std::string FramesFile(const std::string& name, const std::vector<float>& frames) {
  const std::string path = WorkFile(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(frames.data()),
             static_cast<std::streamsize>(frames.size() * sizeof(float)));
  return path;
}

std::vector<float> Ramp(size_t frames) {
  std::vector<float> ramp(frames);
  for (size_t i = 0; i < frames; ++i) ramp[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
  return ramp;
}

struct Case {
  const char* name;
  Session (*make)();
  const char* refusal;  // what the log says, or null: the session is restored
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The sessions. A sound take is 1000 frames of a ramp at a length of 1000 ms.
const Case kSessions[] = {
    {"dev_zero", [] { return Session{{Long(1000), Length(1000.0f), File("/dev/zero")}}; },
     "not a regular file"},
    {"fifo",
     [] {
       const std::string path = WorkFile("take.fifo");
       EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
       return Session{{Long(1000), Length(1000.0f), File(path)}};
     },
     "not a regular file"},
    {"link_to_a_device",
     [] {
       const std::string path = WorkFile("take.link");
       std::filesystem::create_symlink("/dev/zero", path);
       return Session{{Long(1000), Length(1000.0f), File(path)}};
     },
     "cannot be opened"},
    {"missing_file",
     [] { return Session{{Long(1000), Length(1000.0f), File(WorkFile("gone.f32"))}}; },
     "cannot be opened"},
    {"huge_file",  // 1 GiB, sparse: refused by its length, not read
     [] {
       const std::string path = WorkFile("huge.f32");
       std::ofstream(path).close();
       std::filesystem::resize_file(path, 1ull << 30);
       return Session{{Long(1000), Length(1000.0f), File(path)}};
     },
     "holds 268435456 frames for a take of 1000"},
    {"truncated_file",
     [] { return Session{{Long(1000), Length(1000.0f), File(FramesFile("short.f32", Ramp(999)))}}; },
     "holds 999 frames for a take of 1000"},
    {"part_of_a_frame",
     [] {
       const std::string path = FramesFile("odd.f32", Ramp(1000));
       std::filesystem::resize_file(path, 4001);
       return Session{{Long(1000), Length(1000.0f), File(path)}};
     },
     "no whole number of frames"},
    {"nan_frames",
     [] {
       std::vector<float> frames = Ramp(1000);
       frames[617] = std::numeric_limits<float>::quiet_NaN();
       return Session{{Long(1000), Length(1000.0f), File(FramesFile("nan.f32", frames))}};
     },
     "frame 617 is not a finite number"},
    {"infinite_frames_in_the_chunk",
     [] {
       std::vector<float> frames = Ramp(1000);
       frames[3] = -std::numeric_limits<float>::infinity();
       return Session{{Long(1000), Length(1000.0f), Chunk(frames)}};
     },
     "frame 3 is not a finite number"},
    {"path_without_its_end",
     [] {
       const std::string path = FramesFile("take.f32", Ramp(1000));
       return Session{{Long(1000), Length(1000.0f),
                       Bytes("urn:orvane:lv2:take#file", LV2_ATOM__Path, path.data(), path.size())}};
     },
     "not named by a Path"},
    {"path_of_another_type",
     [] {
       const std::string path = FramesFile("take.f32", Ramp(1000));
       return Session{{Long(1000), Length(1000.0f),
                       Bytes("urn:orvane:lv2:take#file", LV2_ATOM__String, path.c_str(),
                             path.size() + 1)}};
     },
     "not named by a Path"},
    {"count_of_another_type",
     [] {
       const int32_t count = 1000;
       return Session{{Bytes("urn:orvane:lv2:take#count", LV2_ATOM__Int, &count, sizeof count),
                       Length(1000.0f), Chunk(Ramp(1000))}};
     },
     "frame count is no Long"},
    {"count_of_a_short_size",
     [] {
       const int64_t count = 1000;
       return Session{{Bytes("urn:orvane:lv2:take#count", LV2_ATOM__Long, &count, 4),
                       Length(1000.0f), Chunk(Ramp(1000))}};
     },
     "frame count is no Long"},
    {"negative_count", [] { return Session{{Long(-5), Length(1000.0f), Chunk(Ramp(1000))}}; },
     "frame count -5 is not positive"},
    {"count_below_the_frames",
     [] { return Session{{Long(999), Length(1000.0f), Chunk(Ramp(1000))}}; },
     "holds 1000 frames for a take of 999"},
    {"nan_length",
     [] {
       return Session{{Long(1000), Length(std::numeric_limits<float>::quiet_NaN()),
                       Chunk(Ramp(1000))}};
     },
     "length setting"},
    {"length_out_of_range", [] { return Session{{Long(1000), Length(1e9f), Chunk(Ramp(1000))}}; },
     "outside the range"},
    {"length_missing", [] { return Session{{Long(1000), Chunk(Ramp(1000))}}; },
     "length setting is missing"},
    {"chunk_of_part_of_a_frame",
     [] {
       Value chunk = Chunk(Ramp(1000));
       chunk.bytes.pop_back();
       return Session{{Long(1000), Length(1000.0f), chunk}};
     },
     "no Chunk of floats"},
    {"no_frames", [] { return Session{{Long(1000), Length(1000.0f)}}; },
     "neither a file nor frames"},
    // Sound sessions, restored.
    {"file", [] { return Session{{Long(1000), Length(1000.0f), File(FramesFile("ok.f32", Ramp(1000)))}}; },
     nullptr},
    {"chunk", [] { return Session{{Long(1000), Length(1000.0f), Chunk(Ramp(1000))}}; }, nullptr},
    // A full store keeps a longer take's last frames, a power of two.
    {"file_of_a_longer_take",
     [] { return Session{{Long(5000), Length(1000.0f), File(FramesFile("last.f32", Ramp(4096)))}}; },
     nullptr},
};

class HostileSession : public ::testing::TestWithParam<Case> {};

TEST_P(HostileSession, IsRefusedWithAReasonOrRestored) {
  const Case& c = GetParam();
  const Session session = c.make();

  SamplerInstance untouched;
  ASSERT_TRUE(untouched.Ready());
  LV2_State_Status unused = LV2_STATE_SUCCESS;
  const std::vector<float> without = untouched.Play(nullptr, &unused);

  SamplerInstance instance;
  ASSERT_TRUE(instance.Ready());
  LV2_State_Status status = LV2_STATE_ERR_UNKNOWN;
  const std::vector<float> played = instance.Play(&session, &status);
  for (size_t i = 0; i < played.size(); ++i)
    ASSERT_TRUE(std::isfinite(played[i])) << "frame " << i;

  if (c.refusal != nullptr) {
    EXPECT_NE(status, LV2_STATE_SUCCESS);
    ASSERT_EQ(instance.Log().messages.size(), 1u);
    EXPECT_EQ(instance.Log().messages[0].first, Urid(LV2_LOG__Error));
    EXPECT_NE(instance.Log().messages[0].second.find(c.refusal), std::string::npos)
        << instance.Log().messages[0].second;
    // The plug-in goes on with its own take, exactly as without the session.
    ASSERT_EQ(played, without);
  } else {
    EXPECT_EQ(status, LV2_STATE_SUCCESS);
    EXPECT_TRUE(instance.Log().messages.empty());
    EXPECT_NE(played, without) << "the restored take does not play";
  }
  size_t sounding = 0;
  for (float sample : without) sounding += sample != 0.0f;
  EXPECT_GT(sounding, 1000u) << "the instance's own take plays too little to compare";
}

INSTANTIATE_TEST_SUITE_P(Sessions, HostileSession, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
