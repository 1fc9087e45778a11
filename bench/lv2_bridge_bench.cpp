// The LV2 bridge's cost beside the module's own: the same work rendered, in
// one run and batch by batch, through the host layer's process calls (as
// `ovhost render` makes them) and through the bridge's run() as a DAW calls it
// (the bundle's bridge loaded from the bundle, told the block length, every
// port connected, an empty MIDI sequence, the input port connected to the
// block's window each time), in blocks of 64, 256 and 1024 frames. The two
// take turns at going first, batch by batch, so that neither is always the
// one that finds the input in the cache. The outputs of the two are compared
// bit for bit after every batch; a difference ends the benchmark with an
// error.
//
//   pulse_train: "Pos|Neg" on the streaming input.
//   sampler: one second recorded, then looped forwards at the recorded speed;
//     the host layer holds Pitch at 0.5 (an unpatched Pitch in ovhost render),
//     the bridge gets a silent Pitch input and the Pitch knob at its 5.
#include <benchmark/benchmark.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchLibraries.h"
#include "DynamicLibrary.h"
#include "FloorTiming.h"
#include "HostedModule.h"
#include "Signals.h"

namespace ovbench {
namespace {

constexpr double kRate = 48000.0;
constexpr int kRecordedFrames = 188 * 256;  // one second and a little at 48 kHz

LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
  static std::map<std::string, LV2_URID> ids;
  return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}
LV2_URID_Map g_map{nullptr, MapUri};

/** One plug-in of a bundle, instantiated as a DAW does it. */
class BridgedPlugin {
 public:
  BridgedPlugin(const std::string& bundle_name, int block_frames, std::string* error) {
    const std::string bundle = std::string(OV_LV2_DIR) + "/" + bundle_name + "/";
    m_library = ovhost::DynamicLibrary::Open(bundle + "ov_lv2_bridge.so", error);
    if (m_library == nullptr) return;
    auto entry =
        reinterpret_cast<LV2_Lib_Descriptor_Function>(m_library->Symbol("lv2_lib_descriptor"));
    const LV2_Feature* none[] = {nullptr};
    const LV2_Lib_Descriptor* lib = entry != nullptr ? entry(bundle.c_str(), none) : nullptr;
    m_descriptor = lib != nullptr ? lib->get_plugin(lib->handle, 0) : nullptr;
    // The block length a DAW states, as the host layer's SetBlockSize.
    int32_t block = block_frames;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof block,
         MapUri(nullptr, LV2_ATOM__Int), &block},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature map{LV2_URID__map, &g_map};
    LV2_Feature options_feature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* features[] = {&map, &options_feature, nullptr};
    if (m_descriptor != nullptr)
      m_handle = m_descriptor->instantiate(m_descriptor, kRate, bundle.c_str(), features);
    if (m_handle == nullptr) *error = "the bridge in " + bundle + " gives no instance";
  }
  ~BridgedPlugin() {
    if (m_handle != nullptr) {
      m_descriptor->deactivate(m_handle);
      m_descriptor->cleanup(m_handle);
    }
  }
  bool Ready() const { return m_handle != nullptr; }
  void Connect(uint32_t port, void* data) { m_descriptor->connect_port(m_handle, port, data); }
  void Activate() { m_descriptor->activate(m_handle); }
  void Run(uint32_t frames) { m_descriptor->run(m_handle, frames); }

 private:
  std::unique_ptr<ovhost::DynamicLibrary> m_library;
  const LV2_Descriptor* m_descriptor = nullptr;
  LV2_Handle m_handle = nullptr;
};

const std::vector<float>& Input() {
  static const std::vector<float> signal = NoisySines(kSignalFrames, 11);
  return signal;
}

/** An empty atom sequence, as a host hands a MIDI input with no message. */
struct EmptySequence {
  EmptySequence() {
    sequence.atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence.atom.type = MapUri(nullptr, LV2_ATOM__Sequence);
  }
  LV2_Atom_Sequence sequence{};
};

/** One module rendered both ways; `host_block(block, out)` and
 *  `bridge_block(block, out)` render block `block` of the input into `out`. */
template <class HostBlock, class BridgeBlock>
void TimeSideBySide(benchmark::State& state, int block_frames, uint64_t first_block,
                    HostBlock host_block, BridgeBlock bridge_block) {
  const int64_t blocks = BlocksPerBatch(block_frames);
  std::vector<float> host_out(static_cast<size_t>(blocks * block_frames));
  std::vector<float> bridge_out(host_out.size());
  uint64_t next = first_block;
  double host_seconds = 0.0, bridge_seconds = 0.0;
  bool host_first = true;
  for (auto _ : state) {
    const uint64_t first = next;
    const auto host_batch = [&] {
      return SecondsOf([&] {
        for (int64_t b = 0; b < blocks; ++b)
          host_block(first + static_cast<uint64_t>(b),
                     &host_out[static_cast<size_t>(b * block_frames)]);
      });
    };
    const auto bridge_batch = [&] {
      return SecondsOf([&] {
        for (int64_t b = 0; b < blocks; ++b)
          bridge_block(first + static_cast<uint64_t>(b),
                       &bridge_out[static_cast<size_t>(b * block_frames)]);
      });
    };
    double seconds;
    if (host_first) {
      host_seconds += host_batch();
      seconds = bridge_batch();
    } else {
      seconds = bridge_batch();
      host_seconds += host_batch();
    }
    host_first = !host_first;
    bridge_seconds += seconds;
    state.SetIterationTime(seconds);
    next += static_cast<uint64_t>(blocks);
    if (std::memcmp(host_out.data(), bridge_out.data(), host_out.size() * sizeof(float)) != 0) {
      state.SkipWithError("the bridge's output differs from the host layer's");
      return;
    }
  }
  size_t sounding = 0;
  for (float sample : host_out) sounding += sample != 0.0f;
  if (sounding < host_out.size() / 100) {
    state.SkipWithError("the module does too little of the work to time");
    return;
  }
  const double frames = static_cast<double>(state.iterations()) * blocks * block_frames;
  state.counters["host_ns_per_frame"] = host_seconds * 1e9 / frames;
  state.counters["bridge_ns_per_frame"] = bridge_seconds * 1e9 / frames;
  state.counters["x_host"] = bridge_seconds / host_seconds;
}

void BridgePulseTrain(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  const BlockWindows input(Input(), block);
  std::string error;
  BridgedPlugin plugin("pulse_train.lv2", block, &error);
  if (!plugin.Ready()) {
    state.SkipWithError(error.c_str());
    return;
  }
  float mode = 2.0f;  // Pos|Neg
  plugin.Connect(1, &mode);
  plugin.Activate();
  auto hosted = ovhost::HostedModule::Create(PulseTrainLibrary().Main());
  hosted->SetSampleRate(static_cast<float>(kRate));
  hosted->SetBlockSize(block);
  hosted->Open();
  hosted->UpdatePin(0, 0, kPinStreaming, 0);
  hosted->UpdatePin(0, 1, kPinOneOff, 2);
  TimeSideBySide(
      state, block, 0,
      [&](uint64_t number, float* out) {
        hosted->SetBuffer(0, input.Block(number));
        hosted->SetBuffer(2, out);
        hosted->Process(0, block);
      },
      [&](uint64_t number, float* out) {
        plugin.Connect(0, input.Block(number));
        plugin.Connect(2, out);
        plugin.Run(static_cast<uint32_t>(block));
      });
}

void BridgeSampler(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  const BlockWindows input(Input(), block);
  std::string error;
  BridgedPlugin plugin("sampler.lv2", block, &error);
  if (!plugin.Ready()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const size_t frames = static_cast<size_t>(block);
  std::vector<float> low(frames, 0.0f), high(frames, 1.0f), half(frames, 0.5f), out(frames);
  // Loop, Direction, Monitor, Max Sample ms, the Pitch knob, the switches.
  std::map<uint32_t, float> controls = {{4, 1.0f}, {5, 0.0f}, {6, 0.0f}, {8, 5000.0f},
                                        {9, 5.0f}, {10, 0.0f}, {11, 0.0f}};
  for (auto& [port, value] : controls) plugin.Connect(port, &value);
  EmptySequence midi;
  plugin.Connect(12, &midi.sequence);
  plugin.Connect(1, low.data());
  plugin.Activate();
  auto hosted = ovhost::HostedModule::Create(SamplerLibrary().Main());
  hosted->SetSampleRate(static_cast<float>(kRate));
  hosted->SetBlockSize(block);
  hosted->Open();
  for (int pin = 0; pin < 4; ++pin) hosted->UpdatePin(0, pin, kPinStreaming, 0);
  hosted->UpdatePin(0, 4, kPinOneOff, 1);
  hosted->UpdatePin(0, 5, kPinOneOff, 0);
  hosted->UpdatePin(0, 6, kPinOneOff, 0);
  hosted->SetBuffer(1, half.data());
  // The take, both ways, compared like the timed blocks.
  const int recorded_blocks = kRecordedFrames / block;
  for (int b = 0; b < recorded_blocks; ++b) {
    std::vector<float> host_out(frames);
    hosted->SetBuffer(0, input.Block(static_cast<uint64_t>(b)));
    hosted->SetBuffer(2, low.data());
    hosted->SetBuffer(3, high.data());
    hosted->SetBuffer(7, host_out.data());
    hosted->Process(0, block);
    plugin.Connect(0, input.Block(static_cast<uint64_t>(b)));
    plugin.Connect(2, low.data());
    plugin.Connect(3, high.data());
    plugin.Connect(7, out.data());
    plugin.Run(static_cast<uint32_t>(block));
    if (host_out != out) {
      state.SkipWithError("the bridge records otherwise than the host layer");
      return;
    }
  }
  hosted->SetBuffer(2, high.data());
  hosted->SetBuffer(3, low.data());
  plugin.Connect(2, high.data());
  plugin.Connect(3, low.data());
  TimeSideBySide(
      state, block, static_cast<uint64_t>(recorded_blocks),
      [&](uint64_t number, float* out_block) {
        hosted->SetBuffer(0, input.Block(number));
        hosted->SetBuffer(7, out_block);
        hosted->Process(0, block);
      },
      [&](uint64_t number, float* out_block) {
        plugin.Connect(0, input.Block(number));
        plugin.Connect(7, out_block);
        plugin.Run(static_cast<uint32_t>(block));
      });
}

BENCHMARK(BridgePulseTrain)->ArgName("frames")->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BridgeSampler)->ArgName("frames")->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();

}  // namespace
}  // namespace ovbench
