// The Sampler's take kept with a session through lilv's state API, as the
// hosts built on lilv keep it: a take recorded, the state saved to a folder
// (its frames in a file of the state, or inline when the host gives no
// folder), loaded into a new instance (before or after its activation), and
// the same gates then play the same take, bit for bit.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Two views of one numbering: the URID n belongs to uris[n - 1], and ids holds the way back.
// Numbers start at 1 because LV2 reserves 0 for "no URID".
struct UriTable {
  std::map<std::string, LV2_URID> ids;
  std::vector<std::string> uris;
};

LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
  UriTable* table = static_cast<UriTable*>(handle);
  // The next free number is offered, but emplace leaves an existing entry alone, so a URI mapped
  // twice keeps its first number. The first URI gets 1, the second 2; only a new one is appended
  // to uris, which keeps both containers in step.
  auto found = table->ids.emplace(uri, static_cast<LV2_URID>(table->uris.size() + 1));
  if (found.second) table->uris.push_back(uri);
  return found.first->second;
}

const char* Unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  UriTable* table = static_cast<UriTable*>(handle);
  return urid >= 1 && urid <= table->uris.size() ? table->uris[urid - 1].c_str() : nullptr;
}

constexpr uint32_t kBlock = 256;
constexpr double kRate = 48000.0;
// 8000 frames, about 167 ms at 48 kHz, which fits within the 400 ms of max_sample_ms.
constexpr size_t kTakeStart = 1000, kTakeEnd = 9000;  // Record high
// 40 whole blocks, after Record has fallen and before the first gate at 12000, so both instances
// start their playback from the same block boundary.
constexpr size_t kAfterTake = 10240;                   // where the session is saved

/** The plug-in's ports as a host holds them. */
struct Ports {
  // The plug-in is given the addresses of these buffers once, so they must not be resized while an
  // instance is connected.
  std::vector<float> input = std::vector<float>(kBlock), pitch = std::vector<float>(kBlock),
                     gate = std::vector<float>(kBlock), record = std::vector<float>(kBlock),
                     output = std::vector<float>(kBlock);
  // Loop, Direction, Monitor, Max Sample ms, the Pitch knob.
  std::map<std::string, float> controls = {{"loop", 0.0f},          {"direction", 0.0f},
                                           {"monitor", 0.0f},       {"max_sample_ms", 400.0f},
                                           {"pitch_knob", 5.0f}};
};

// A rising sweep (220 + 1600 t Hz), so the parts of the take differ from one another. It depends
// on the frame number alone, so every instance gets identical input at the same frame.
float InputAt(size_t frame) {
  const double t = static_cast<double>(frame) / kRate;
  return static_cast<float>(0.7 * std::sin(2.0 * M_PI * (220.0 * t + 800.0 * t * t)));
}

/** Gates after the take: a one-shot, then a looped playback. */
float GateAt(size_t frame) {
  return (frame >= 12000 && frame < 16000) || (frame >= 30000 && frame < 50000) ? 1.0f : 0.0f;
}

class LilvHost {
 public:
  LilvHost() {
    m_world = lilv_world_new();
    // lilv expects a bundle's URI to end in a slash.
    LilvNode* bundle = lilv_new_file_uri(m_world, nullptr, OV_LV2_DIR "/sampler.lv2/");
    lilv_world_load_bundle(m_world, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(m_world, "urn:orvane:module:wexlor-sampler-module");
    // The plug-in belongs to the world and is not freed by itself. It is null when the bundle
    // lacks this URI, which the test checks before making an instance.
    m_plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), uri);
    lilv_node_free(uri);
  }
  // Instances must be gone by now; the test declares the host first, so it is destroyed last.
  ~LilvHost() { lilv_world_free(m_world); }

  LilvWorld* World() { return m_world; }
  const LilvPlugin* Plugin() const { return m_plugin; }
  LV2_URID_Map* UridMap() { return &m_map; }
  LV2_URID_Unmap* UridUnmap() { return &m_unmap; }
  const LV2_Feature* const* Features() { return m_features; }

 private:
  LilvWorld* m_world = nullptr;
  const LilvPlugin* m_plugin = nullptr;
  UriTable m_uris;
  // These members point at one another, from the features down to m_uris, so the host has to stay
  // at the address where it was built.
  LV2_URID_Map m_map{&m_uris, Map};
  LV2_URID_Unmap m_unmap{&m_uris, Unmap};
  LV2_Feature m_map_feature{LV2_URID__map, &m_map};
  LV2_Feature m_unmap_feature{LV2_URID__unmap, &m_unmap};
  // LV2 finds the end of the feature list by its null entry.
  const LV2_Feature* m_features[3] = {&m_map_feature, &m_unmap_feature, nullptr};
};

class Instance {
 public:
  Instance(LilvHost& host) : m_host(host) {
    m_instance = lilv_plugin_instantiate(host.Plugin(), kRate, host.Features());
    // Leaves the ports unconnected; callers check Created() before using the instance.
    if (m_instance == nullptr) return;
    lilv_instance_connect_port(m_instance, 0, m_ports.input.data());
    lilv_instance_connect_port(m_instance, 1, m_ports.pitch.data());
    lilv_instance_connect_port(m_instance, 2, m_ports.gate.data());
    lilv_instance_connect_port(m_instance, 3, m_ports.record.data());
    lilv_instance_connect_port(m_instance, 7, m_ports.output.data());
    for (auto& [symbol, value] : m_ports.controls) {
      LilvNode* name = lilv_new_string(host.World(), symbol.c_str());
      const LilvPort* port = lilv_plugin_get_port_by_symbol(host.Plugin(), name);
      lilv_node_free(name);
      // The port reads the map's own element. std::map never moves its elements, so a later write
      // to controls reaches the plug-in without connecting again.
      lilv_instance_connect_port(m_instance, lilv_port_get_index(host.Plugin(), port), &value);
    }
  }
  ~Instance() {
    if (m_instance != nullptr) lilv_instance_free(m_instance);
  }
  bool Created() const { return m_instance != nullptr; }
  LilvHost& Host() { return m_host; }
  LilvInstance* Get() { return m_instance; }
  Ports& PortValues() { return m_ports; }

  /** Frames `from` to `to` of the session, in blocks; the output kept. */
  std::vector<float> Run(size_t from, size_t to) {
    // Only whole blocks are run, so the end is rounded up: 10240 to 60000 takes 195 blocks and
    // returns 49920 frames. The caller must have activated the instance.
    std::vector<float> out;
    for (size_t start = from; start < to; start += kBlock) {
      for (uint32_t f = 0; f < kBlock; ++f) {
        const size_t frame = start + f;
        m_ports.input[f] = InputAt(frame);
        m_ports.record[f] = frame >= kTakeStart && frame < kTakeEnd ? 1.0f : 0.0f;
        m_ports.gate[f] = GateAt(frame);
        m_ports.pitch[f] = 0.0f;
      }
      // A control port has one value per block. Frame 30000 lies in the block starting at 29952,
      // so the gate rises there with Loop still off, and Loop comes on at 30208.
      m_ports.controls["loop"] = start >= 30000 ? 1.0f : 0.0f;
      lilv_instance_run(m_instance, kBlock);
      out.insert(out.end(), m_ports.output.begin(), m_ports.output.end());
    }
    return out;
  }

 private:
  LilvHost& m_host;
  LilvInstance* m_instance = nullptr;
  Ports m_ports;
};

/** The control values a saved state holds, as lilv asks a host for them. */
const void* PortValue(const char* symbol, void* user_data, uint32_t* size, uint32_t* type) {
  Instance* instance = static_cast<Instance*>(user_data);
  auto& controls = instance->PortValues().controls;
  auto found = controls.find(symbol);
  if (found == controls.end()) return nullptr;
  *size = sizeof(float);
  *type = instance->Host().UridMap()->map(instance->Host().UridMap()->handle,
                                          "http://lv2plug.in/ns/ext/atom#Float");
  return &found->second;
}

void SetPortValue(const char* symbol, void* user_data, const void* value, uint32_t size,
                  uint32_t) {
  Instance* instance = static_cast<Instance*>(user_data);
  auto& controls = instance->PortValues().controls;
  auto found = controls.find(symbol);
  // The size check keeps the copy within the float; unknown symbols are ignored. The port is
  // connected to this element, so the plug-in sees the restored value at once.
  if (found != controls.end() && size == sizeof(float)) std::memcpy(&found->second, value, size);
}

struct Case {
  const char* name;
  bool folder;            // the state saved with a folder for its files
  bool restore_activated;  // restored into an instance already activated
};

// Lets GoogleTest print a case by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TakeKeptWithTheSession : public ::testing::TestWithParam<Case> {};

TEST_P(TakeKeptWithTheSession, PlaysTheSameTakeBitForBit) {
  const Case& c = GetParam();
  LilvHost host;
  ASSERT_NE(host.Plugin(), nullptr);
  const std::filesystem::path folder = std::filesystem::path(OV_TEST_WORK_DIR) / c.name;
  // Clears what an earlier run left, so a take.f32 found below comes from this save.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string dir = folder.string() + "/";

  Instance recorded(host);
  ASSERT_TRUE(recorded.Created());
  lilv_instance_activate(recorded.Get());
  recorded.Run(0, kAfterTake);
  LV2_URID_Map* map = host.UridMap();
  // Taken while the instance is active, between two blocks. The null folders of the inline case
  // leave the plug-in nowhere to put a file; state.ttl itself is still written to dir below.
  LilvState* saved = lilv_state_new_from_instance(
      host.Plugin(), recorded.Get(), map, nullptr, c.folder ? dir.c_str() : nullptr,
      c.folder ? dir.c_str() : nullptr, c.folder ? dir.c_str() : nullptr, PortValue, &recorded,
      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.Features());
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(lilv_state_save(host.World(), map, host.UridUnmap(), saved, nullptr, dir.c_str(),
                            "state.ttl"),
            0);
  lilv_state_free(saved);
  if (c.folder) {
    bool frames_file = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      frames_file |= entry.path().filename() == "take.f32";
    EXPECT_TRUE(frames_file) << "the take's frames are no file of the state";
  }
  // The recorded instance simply runs on, and its output is the reference for the restored one.
  const std::vector<float> played = recorded.Run(kAfterTake, 60000);

  Instance restored(host);
  ASSERT_TRUE(restored.Created());
  // Ports start at 400, the value saved, so without this change the check after the restore would
  // pass even if nothing had been restored.
  restored.PortValues().controls["max_sample_ms"] = 5000.0f;  // the port's default until restored
  LilvState* loaded = lilv_state_new_from_file(host.World(), map, nullptr, (dir + "state.ttl").c_str());
  ASSERT_NE(loaded, nullptr);
  if (c.restore_activated) lilv_instance_activate(restored.Get());
  lilv_state_restore(loaded, restored.Get(), SetPortValue, &restored, 0, host.Features());
  if (!c.restore_activated) lilv_instance_activate(restored.Get());
  lilv_state_free(loaded);
  EXPECT_EQ(restored.PortValues().controls["max_sample_ms"], 400.0f);
  const std::vector<float> replayed = restored.Run(kAfterTake, 60000);

  ASSERT_EQ(played.size(), replayed.size());
  size_t sounding = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    uint32_t a, b;
    // Compared as bits, since == would take +0.0 and -0.0 for equal and a NaN for different from
    // itself.
    std::memcpy(&a, &played[i], sizeof a);
    std::memcpy(&b, &replayed[i], sizeof b);
    ASSERT_EQ(a, b) << "frame " << kAfterTake + i;
    if (played[i] != 0.0f) ++sounding;
  }
  // Guards against two equal but silent outputs. The gates are high for 4000 + 20000 = 24000
  // frames, which leaves room for samples that are exactly zero.
  EXPECT_GT(sounding, 20000u) << "the gates played too little of the take";

  // A new instance without the state plays nothing at the same gates.
  Instance empty(host);
  lilv_instance_activate(empty.Get());
  // Starts after frame 9000, so Record never rises and this instance has no take of its own.
  const std::vector<float> silent = empty.Run(kAfterTake, 60000);
  for (float sample : silent) ASSERT_EQ(sample, 0.0f);
  lilv_instance_deactivate(recorded.Get());
  lilv_instance_deactivate(restored.Get());
  lilv_instance_deactivate(empty.Get());
}

INSTANTIATE_TEST_SUITE_P(Sessions, TakeKeptWithTheSession,
                         ::testing::Values(Case{"file_restored_before_activation", true, false},
                                           Case{"file_restored_while_active", true, true},
                                           Case{"inline_without_a_folder", false, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names allow only letters, digits and underscores here, and must
                           // be unique; the name is also the case's folder, which keeps the cases'
                           // files apart.
                           return std::string(info.param.name);
                         });

}  // namespace
