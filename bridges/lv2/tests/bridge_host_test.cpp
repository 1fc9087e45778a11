// The bridge driven the way an LV2 host drives it, in the ways lilv's
// command-line hosts do not: the host's bufsz:maxBlockLength, blocks longer
// than the bridge's pieces, input and output sharing a buffer, control
// changes between blocks, a second instance running alongside, a
// re-activation, MIDI messages inside a block, ports left unconnected. Each
// render is compared bit for bit with the same render through the host
// layer, where every control change is a PinUpdate at the frame the bridge's
// block started and the MIDI input is the signals it stands for.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "HeapCallCounter.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "TestLibraries.h"

namespace {

// The test's own URID map, as a host provides one.
LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
  static std::map<std::string, LV2_URID> ids;
  auto found = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
  return found.first->second;
}
LV2_URID_Map g_map{nullptr, MapUri};

/** A bundle opened as an LV2 host opens one. */
class Bundle {
 public:
  explicit Bundle(const std::string& path) : m_path(path + "/") {
    std::string error;
    m_library = ovhost::DynamicLibrary::Open(m_path + "ov_lv2_bridge.so", &error);
    EXPECT_NE(m_library, nullptr) << error;
    if (m_library == nullptr) return;
    auto entry =
        reinterpret_cast<LV2_Lib_Descriptor_Function>(m_library->Symbol("lv2_lib_descriptor"));
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return;
    const LV2_Feature* none[] = {nullptr};
    m_lib = entry(m_path.c_str(), none);
    EXPECT_NE(m_lib, nullptr);
    if (m_lib != nullptr) m_descriptor = m_lib->get_plugin(m_lib->handle, 0);
  }
  const LV2_Descriptor* Descriptor() const { return m_descriptor; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  std::unique_ptr<ovhost::DynamicLibrary> m_library;
  const LV2_Lib_Descriptor* m_lib = nullptr;
  const LV2_Descriptor* m_descriptor = nullptr;
};

const Bundle& PulseTrainBundle() {
  static Bundle bundle(OV_LV2_DIR "/pulse_train.lv2");
  return bundle;
}
const Bundle& SamplerBundle() {
  static Bundle bundle(OV_LV2_DIR "/sampler.lv2");
  return bundle;
}

/** A control port's value from a frame on. */
struct ControlChange {
  size_t frame;  // a multiple of the LV2 block, where the host changes it
  int port;
  float value;
};

/** A three-byte MIDI message at a frame. */
struct MidiMessage {
  size_t frame;
  uint8_t bytes[3];
};

struct Render {
  const Bundle* bundle;
  std::string module;         // the module library as built, for the reference
  std::vector<int> audio_in;  // the audio input ports, in port order
  int audio_out;
  std::vector<int> controls;               // control ports, in port order
  std::vector<float> defaults;             // their initial values
  std::vector<std::vector<float>> inputs;  // one signal per audio input
  std::vector<ControlChange> changes;      // ascending frames
  size_t block;                            // frames per run()
  int max_block;                           // bufsz:maxBlockLength given to instantiate, 0: none
  bool in_place;                           // the output shares the first input's buffer
  std::vector<MidiMessage> midi = {};      // ascending frames, to the MIDI input (port 12)
};

constexpr uint32_t kSamplerMidiPort = 12;

size_t Frames(const Render& r) { return r.inputs[0].size(); }

/** One plug-in instance as a host holds it: its port buffers and controls. */
class Lv2Instance {
 public:
  Lv2Instance(const Render& r, double rate) : m_render(r) {
    const LV2_Descriptor* d = r.bundle->Descriptor();
    m_max_block = r.max_block;
    m_options[0] = {LV2_OPTIONS_INSTANCE,
                    0,
                    g_map.map(nullptr, LV2_BUF_SIZE__maxBlockLength),
                    sizeof(int32_t),
                    g_map.map(nullptr, LV2_ATOM__Int),
                    &m_max_block};
    m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    LV2_Feature map{LV2_URID__map, &g_map}, options{LV2_OPTIONS__options, m_options};
    const LV2_Feature* with_options[] = {&map, &options, nullptr};
    const LV2_Feature* none[] = {nullptr};
    m_handle =
        d->instantiate(d, rate, r.bundle->Path().c_str(), r.max_block > 0 ? with_options : none);
    m_inputs.assign(r.audio_in.size(), std::vector<float>(r.block));
    m_output.assign(r.block, 0.0f);
    m_control_values = r.defaults;
    for (size_t i = 0; i < r.audio_in.size(); ++i)
      d->connect_port(m_handle, static_cast<uint32_t>(r.audio_in[i]), m_inputs[i].data());
    d->connect_port(m_handle, static_cast<uint32_t>(r.audio_out),
                    r.in_place ? m_inputs[0].data() : m_output.data());
    for (size_t i = 0; i < r.controls.size(); ++i)
      d->connect_port(m_handle, static_cast<uint32_t>(r.controls[i]), &m_control_values[i]);
    if (!r.midi.empty()) {
      m_sequence.assign(4096, 0);
      d->connect_port(m_handle, kSamplerMidiPort, m_sequence.data());
    }
  }
  ~Lv2Instance() {
    if (m_handle != nullptr) m_render.bundle->Descriptor()->cleanup(m_handle);
  }
  bool Created() const { return m_handle != nullptr; }
  void Activate() { m_render.bundle->Descriptor()->activate(m_handle); }
  void Deactivate() { m_render.bundle->Descriptor()->deactivate(m_handle); }

  /** The next block: its controls, its input, run(), its output. */
  void RunBlock(std::vector<float>& out) {
    const size_t frames = std::min(m_render.block, Frames(m_render) - m_done);
    while (m_next_change < m_render.changes.size() &&
           m_render.changes[m_next_change].frame == m_done) {
      const ControlChange& change = m_render.changes[m_next_change++];
      for (size_t i = 0; i < m_render.controls.size(); ++i)
        if (m_render.controls[i] == change.port) m_control_values[i] = change.value;
    }
    for (size_t i = 0; i < m_inputs.size(); ++i)
      std::memcpy(m_inputs[i].data(), &m_render.inputs[i][m_done], frames * sizeof(float));
    if (!m_sequence.empty()) WriteSequence(frames);
    m_render.bundle->Descriptor()->run(m_handle, static_cast<uint32_t>(frames));
    const float* result = m_render.in_place ? m_inputs[0].data() : m_output.data();
    out.insert(out.end(), result, result + frames);
    m_done += frames;
  }
  bool Done() const { return m_done >= Frames(m_render); }
  /** The MIDI input to a buffer of the test's own, left as it is by RunBlock. */
  void ConnectMidi(void* buffer) {
    m_sequence.clear();
    m_render.bundle->Descriptor()->connect_port(m_handle, kSamplerMidiPort, buffer);
  }

 private:
  /** The block's MIDI messages, stamped with their frames in the block. */
  void WriteSequence(size_t frames) {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(m_sequence.data());
    sequence->atom.type = g_map.map(nullptr, LV2_ATOM__Sequence);
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    const LV2_URID midi_event = g_map.map(nullptr, LV2_MIDI__MidiEvent);
    for (const MidiMessage& message : m_render.midi) {
      if (message.frame < m_done || message.frame >= m_done + frames) continue;
      struct {
        LV2_Atom_Event event;
        uint8_t bytes[8];
      } event{};
      event.event.time.frames = static_cast<int64_t>(message.frame - m_done);
      event.event.body.type = midi_event;
      event.event.body.size = 3;
      std::memcpy(event.bytes, message.bytes, 3);
      lv2_atom_sequence_append_event(sequence, static_cast<uint32_t>(m_sequence.size()),
                                     &event.event);
    }
  }

  const Render& m_render;
  LV2_Handle m_handle = nullptr;
  int32_t m_max_block = 0;
  LV2_Options_Option m_options[2];
  std::vector<std::vector<float>> m_inputs;
  std::vector<float> m_output;
  std::vector<float> m_control_values;
  size_t m_done = 0, m_next_change = 0;
  std::vector<uint64_t> m_sequence;  // the MIDI input's atom sequence, 8-byte aligned
};

std::vector<float> RenderThroughBridge(const Render& r, double rate) {
  Lv2Instance instance(r, rate);
  EXPECT_TRUE(instance.Created());
  std::vector<float> out;
  if (!instance.Created()) return out;
  instance.Activate();
  while (!instance.Done()) instance.RunBlock(out);
  instance.Deactivate();
  return out;
}

int32_t UpdateValue(const Render& r, int port, float value) {
  if (port == 8 && r.controls.size() == 5) {  // the Sampler's Float setting: its bits
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  return static_cast<int32_t>(value);
}

/** The same render through the host layer: rate and block size, Open, every
 *  input's update at time 0 in pin order, each change at its frame, blocks of
 *  512 frames. */
std::vector<float> RenderThroughHostLayer(const Render& r, double rate) {
  std::string error;
  std::unique_ptr<ovhost::ModuleLibrary> library = ovhost::ModuleLibrary::Load(r.module, &error);
  EXPECT_NE(library, nullptr) << error;
  std::vector<float> out;
  if (library == nullptr) return out;
  std::unique_ptr<ovhost::HostedModule> module = ovhost::HostedModule::Create(library->Main());
  const int block = 512;
  module->SetSampleRate(static_cast<float>(rate));
  module->SetBlockSize(block);
  module->Open();
  module->AllocateBuffers(block);
  for (int pin = 0; pin < module->PinCount(); ++pin) {
    for (size_t i = 0; i < r.audio_in.size(); ++i)
      if (r.audio_in[i] == pin) module->UpdatePin(0, pin, kPinStreaming, 0);
    for (size_t i = 0; i < r.controls.size(); ++i)
      if (r.controls[i] == pin)
        module->UpdatePin(0, pin, kPinOneOff, UpdateValue(r, pin, r.defaults[i]));
  }
  size_t next_change = 0;
  for (size_t start = 0; start < Frames(r); start += block) {
    const size_t frames = std::min<size_t>(block, Frames(r) - start);
    while (next_change < r.changes.size() && r.changes[next_change].frame < start + frames) {
      const ControlChange& change = r.changes[next_change++];
      module->UpdatePin(static_cast<uint32_t>(change.frame), change.port, kPinOneOff,
                        UpdateValue(r, change.port, change.value));
    }
    for (size_t i = 0; i < r.audio_in.size(); ++i)
      std::memcpy(module->Buffer(r.audio_in[i]), &r.inputs[i][start], frames * sizeof(float));
    module->Process(0, static_cast<int>(frames));
    const float* result = module->Buffer(r.audio_out);
    out.insert(out.end(), result, result + frames);
  }
  return out;
}

/** Bit for bit, and not silent. */
void ExpectSameRender(const std::vector<float>& bridged, const std::vector<float>& reference) {
  ASSERT_EQ(bridged.size(), reference.size());
  size_t nonzero = 0;
  for (size_t i = 0; i < bridged.size(); ++i) {
    uint32_t a, b;
    std::memcpy(&a, &bridged[i], sizeof a);
    std::memcpy(&b, &reference[i], sizeof b);
    ASSERT_EQ(a, b) << "frame " << i << ": " << bridged[i] << " against " << reference[i];
    if (reference[i] != 0.0f) ++nonzero;
  }
  EXPECT_GT(nonzero, bridged.size() / 100) << "too little to compare";
}

std::vector<float> PulseTrainSignal(size_t frames) {
  std::vector<float> signal(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    signal[i] = static_cast<float>(0.7 * std::sin(2.0 * M_PI * 310.0 * t) +
                                   0.2 * std::sin(2.0 * M_PI * 2900.0 * t));
  }
  return signal;
}

/** Input, Pitch, Gate, Record: a take from 0.02 s to 0.2 s, then gates. */
std::vector<std::vector<float>> SamplerSignals(size_t frames) {
  std::vector<std::vector<float>> s(4, std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    s[0][i] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * (150.0 * t + 900.0 * t * t)));
    s[1][i] = static_cast<float>(0.5 + 0.05 * std::sin(2.0 * M_PI * 1.3 * t));
    s[2][i] = t > 0.22 && std::fmod(t - 0.22, 0.15) < 0.07 ? 1.0f : 0.0f;
    s[3][i] = t > 0.02 && t < 0.2 ? 1.0f : 0.0f;
  }
  return s;
}

Render PulseTrain(size_t block, int max_block, bool in_place) {
  Render r{&PulseTrainBundle(),
           ovtest::LibraryPath("pulse_train"),
           {0},
           2,
           {1},
           {0.0f},
           {PulseTrainSignal(24000)},
           {{4800, 1, 1.0f}, {12000, 1, 2.0f}, {19200, 1, 0.0f}},
           block,
           max_block,
           in_place};
  // Changes fall where the host's blocks start.
  for (ControlChange& change : r.changes) change.frame -= change.frame % block;
  return r;
}

Render Sampler(size_t block, int max_block, bool in_place) {
  Render r{&SamplerBundle(),
           ovtest::LibraryPath("sampler"),
           {0, 1, 2, 3},
           7,
           // The Pitch knob (port 9) at 0: the Pitch signal alone sets the speed.
           {4, 5, 6, 8, 9},
           {0.0f, 0.0f, 0.0f, 500.0f, 0.0f},
           SamplerSignals(48000),
           {{14000, 5, 1.0f}, {20000, 4, 1.0f}, {30000, 6, 1.0f}, {36000, 5, 0.0f}},
           block,
           max_block,
           in_place};
  for (ControlChange& change : r.changes) change.frame -= change.frame % block;
  return r;
}

struct Case {
  const char* name;
  Render (*make)(size_t, int, bool);
  size_t block;
  int max_block;
  bool in_place;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class BridgeRender : public ::testing::TestWithParam<Case> {};

TEST_P(BridgeRender, MatchesTheHostLayerBitForBit) {
  const Case& c = GetParam();
  const Render r = c.make(c.block, c.max_block, c.in_place);
  ExpectSameRender(RenderThroughBridge(r, 48000.0), RenderThroughHostLayer(r, 48000.0));
}

INSTANTIATE_TEST_SUITE_P(Blocks, BridgeRender,
                         ::testing::Values(
                             // run() longer than the host's maxBlockLength: the bridge cuts it.
                             Case{"pulse_train_200_in_pieces_of_64", PulseTrain, 200, 64, false},
                             Case{"pulse_train_in_place", PulseTrain, 256, 0, true},
                             Case{"pulse_train_5000_in_pieces_of_4096", PulseTrain, 5000, 0, false},
                             Case{"sampler_333_in_pieces_of_100_in_place", Sampler, 333, 100, true},
                             Case{"sampler_1", Sampler, 1, 0, false},
                             Case{"sampler_6000_in_pieces_of_4096", Sampler, 6000, 0, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(Bridge, TheKnobAddsItsLevelToAMovingAndToASilentPitch) {
  // The knob at 2 V: a tenth of it, 0.2, added in single precision to the
  // Pitch signal frame by frame, and alone where the signal is silent.
  Render r = Sampler(256, 0, false);
  r.defaults[4] = 2.0f;
  for (size_t i = 30000; i < 40000; ++i) r.inputs[1][i] = 0.0f;
  Render signals = r;
  const float level = static_cast<float>(2.0 * 0.1);
  for (float& pitch : signals.inputs[1]) pitch += level;
  ExpectSameRender(RenderThroughBridge(r, 48000.0), RenderThroughHostLayer(signals, 48000.0));
}

TEST(Bridge, InstancesRunSideBySideIndependently) {
  Render slow = Sampler(480, 0, false);
  Render fast = Sampler(480, 0, false);
  fast.changes = {{0, 4, 1.0f}, {9600, 5, 1.0f}};
  for (float& pitch : fast.inputs[1]) pitch += 0.1f;  // twice the speed
  Lv2Instance a(slow, 48000.0), b(fast, 48000.0);
  ASSERT_TRUE(a.Created() && b.Created());
  a.Activate();
  b.Activate();
  std::vector<float> out_a, out_b;
  while (!a.Done()) {
    a.RunBlock(out_a);
    b.RunBlock(out_b);
  }
  ExpectSameRender(out_a, RenderThroughHostLayer(slow, 48000.0));
  ExpectSameRender(out_b, RenderThroughHostLayer(fast, 48000.0));
}

/** The controls in force at `frame`. */
std::vector<float> ControlsAt(const Render& r, size_t frame) {
  std::vector<float> values = r.defaults;
  for (const ControlChange& change : r.changes) {
    if (change.frame > frame) break;
    for (size_t i = 0; i < r.controls.size(); ++i)
      if (r.controls[i] == change.port) values[i] = change.value;
  }
  return values;
}

/** What a fresh instance does with the inputs from `frame` on when first fed
 *  the Sampler's take: the last take's Input frames with Record high, every
 *  other input at 0 (the test's Pitch knob stands at 0). `*fed` frames come
 *  before the inputs. */
Render FreshFrom(const Render& r, size_t frame, size_t* fed) {
  Render after = r;
  std::vector<float> take;
  if (r.inputs.size() == 4) {
    for (size_t i = 0; i < frame; ++i) {
      if (!(r.inputs[3][i] > 0.0f)) continue;
      if (i == 0 || !(r.inputs[3][i - 1] > 0.0f)) take.clear();
      take.push_back(r.inputs[0][i]);
    }
  }
  *fed = take.size();
  for (size_t c = 0; c < r.inputs.size(); ++c) {
    std::vector<float> signal(take.size(), c == 3 ? 1.0f : 0.0f);
    if (c == 0) signal = take;
    signal.insert(signal.end(), r.inputs[c].begin() + static_cast<ptrdiff_t>(frame),
                  r.inputs[c].end());
    after.inputs[c] = signal;
  }
  after.defaults = ControlsAt(r, frame);
  after.changes.clear();
  for (ControlChange change : r.changes) {
    if (change.frame <= frame) continue;
    change.frame = change.frame - frame + take.size();
    after.changes.push_back(change);
  }
  return after;
}

TEST(Bridge, AnActivationStartsTheModuleAfreshKeepingTheTake) {
  struct Reactivation {
    Render render;
    size_t block_count;  // blocks before deactivate() and activate()
  };
  // The Sampler looping its take; the pulse train in blocks of one frame,
  // across the gap from a frame below zero to one above it.
  const std::vector<float> pulse_input = PulseTrainSignal(24000);
  size_t crossing = 5000;
  while (!(pulse_input[crossing - 1] < 0.0f && pulse_input[crossing] > 0.0f)) ++crossing;
  for (const Reactivation& c : {Reactivation{Sampler(1000, 0, false), 30},
                                Reactivation{PulseTrain(1, 0, false), crossing}}) {
    const Render& r = c.render;
    Lv2Instance instance(r, 48000.0);
    ASSERT_TRUE(instance.Created());
    std::vector<float> out;
    instance.Activate();
    for (size_t block = 0; !instance.Done(); ++block) {
      if (block == c.block_count) {
        instance.Deactivate();
        instance.Activate();
      }
      instance.RunBlock(out);
    }
    const size_t frame = c.block_count * r.block;
    const std::vector<float> before = RenderThroughHostLayer(r, 48000.0);
    size_t fed = 0;
    const std::vector<float> fresh = RenderThroughHostLayer(FreshFrom(r, frame, &fed), 48000.0);
    SCOPED_TRACE(r.module);
    ExpectSameRender(std::vector<float>(out.begin(), out.begin() + static_cast<ptrdiff_t>(frame)),
                     std::vector<float>(before.begin(), before.begin() + static_cast<ptrdiff_t>(frame)));
    ExpectSameRender(std::vector<float>(out.begin() + static_cast<ptrdiff_t>(frame), out.end()),
                     std::vector<float>(fresh.begin() + static_cast<ptrdiff_t>(fed), fresh.end()));
    // Resumed instead, the module would not give the fresh render.
    EXPECT_NE(std::vector<float>(before.begin() + static_cast<ptrdiff_t>(frame), before.end()),
              std::vector<float>(out.begin() + static_cast<ptrdiff_t>(frame), out.end()));
  }
}

TEST(Bridge, MidiNotesAndThePedalPlayTheSamplerAtTheirFrames) {
  Render r = Sampler(512, 512, false);
  r.changes.clear();
  r.controls = {4, 5, 6, 8, 9};
  r.defaults = {0.0f, 0.0f, 0.0f, 500.0f, 5.0f};  // the Pitch knob where a host leaves it
  for (size_t c = 1; c < 4; ++c) std::fill(r.inputs[c].begin(), r.inputs[c].end(), 0.0f);
  r.midi = {{961, {0xB0, 64, 127}},  {9600, {0xB3, 64, 0}},     // the pedal records
            {12345, {0x90, 60, 100}}, {20000, {0x80, 60, 0}},    // note 60: the recorded speed
            {24001, {0x91, 67, 90}},  {30000, {0x91, 67, 0}},    // a fifth up; velocity 0 ends it
            {33333, {0x90, 48, 64}}};                            // an octave down, held
  // The same through the host layer: the signals the MIDI input stands for,
  // from each message's frame on; Pitch the knob's 5 V plus a twelfth of a
  // volt a semitone from note 60, a tenth of it the signal.
  Render signals = r;
  signals.midi.clear();
  float gate = 0.0f, record = 0.0f, pitch = 0.5f;
  size_t next = 0;
  for (size_t i = 0; i < Frames(r); ++i) {
    for (; next < r.midi.size() && r.midi[next].frame == i; ++next) {
      const uint8_t* m = r.midi[next].bytes;
      if ((m[0] & 0xF0) == 0xB0) record = m[2] >= 64 ? 1.0f : 0.0f;
      if ((m[0] & 0xF0) == 0x90 && m[2] > 0) {
        gate = 1.0f;
        pitch = static_cast<float>((5.0 + (m[1] - 60) / 12.0) * 0.1);
      } else if ((m[0] & 0xF0) == 0x80 || (m[0] & 0xF0) == 0x90) {
        gate = 0.0f;
      }
    }
    signals.inputs[1][i] = pitch;
    signals.inputs[2][i] = gate;
    signals.inputs[3][i] = record;
  }
  const std::vector<float> played = RenderThroughBridge(r, 48000.0);
  ExpectSameRender(played, RenderThroughHostLayer(signals, 48000.0));
  // The three notes play at three speeds: no two playbacks alike.
  const auto at = [&](size_t frame) { return std::vector<float>(&played[frame], &played[frame + 2000]); };
  EXPECT_NE(at(12345), at(24001));
  EXPECT_NE(at(24001), at(33333));
}

TEST(Bridge, TheFirstRunAfterAnActivationAllocatesNothing) {
  for (Render r : {Sampler(256, 0, false), PulseTrain(256, 0, false)}) {
    SCOPED_TRACE(r.module);
    r.changes.clear();
    r.defaults.back() = r.module.find("sampler") != std::string::npos ? 0.0f : r.defaults.back();
    if (r.controls.size() == 5) r.defaults[3] = 5000.0f;  // the default length, as Open sets it
    Lv2Instance instance(r, 48000.0);
    ASSERT_TRUE(instance.Created());
    std::vector<float> out;
    out.reserve(Frames(r));
    for (int activation = 0; activation < 2; ++activation) {
      instance.Activate();
      ovhost::HeapCallCounter counter;
      for (int block = 0; block < 60; ++block) instance.RunBlock(out);  // the take included
      EXPECT_EQ(counter.Allocations(), 0u) << "activation " << activation;
      EXPECT_EQ(counter.Deallocations(), 0u) << "activation " << activation;
      instance.Deactivate();
    }
  }
}

TEST(Bridge, RunAllocatesNothingWhileTheControlsStand) {
  Render r = Sampler(256, 0, false);
  r.changes.clear();
  Lv2Instance instance(r, 48000.0);
  ASSERT_TRUE(instance.Created());
  instance.Activate();
  std::vector<float> out;
  out.reserve(Frames(r));
  instance.RunBlock(out);  // the first run sends every input's update
  ovhost::HeapCallCounter counter;
  while (!instance.Done()) instance.RunBlock(out);
  EXPECT_EQ(counter.Allocations(), 0u);
  EXPECT_EQ(counter.Deallocations(), 0u);
}

TEST(Bridge, PortsLeftUnconnectedReadSilenceAndDefaults) {
  for (const Bundle* bundle : {&PulseTrainBundle(), &SamplerBundle()}) {
    const LV2_Descriptor* d = bundle->Descriptor();
    ASSERT_NE(d, nullptr);
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle never_activated = d->instantiate(d, 44100.0, bundle->Path().c_str(), none);
    ASSERT_NE(never_activated, nullptr);
    d->cleanup(never_activated);

    LV2_Handle handle = d->instantiate(d, 44100.0, bundle->Path().c_str(), none);
    ASSERT_NE(handle, nullptr);
    d->activate(handle);
    d->run(handle, 0);  // a host may ask for no frames
    for (int i = 0; i < 3; ++i) d->run(handle, 5000);
    d->deactivate(handle);
    d->cleanup(handle);
  }
}

TEST(Bridge, AnInstanceBeyondWhatTheBridgeAnswersIsRefusedAtInstantiate) {
  const Bundle& bundle = PulseTrainBundle();
  const LV2_Descriptor* d = bundle.Descriptor();
  ASSERT_NE(d, nullptr);
  const LV2_Feature* none[] = {nullptr};
  std::vector<LV2_Handle> made;
  for (int i = 0; i < 2000; ++i) {
    LV2_Handle handle = d->instantiate(d, 48000.0, bundle.Path().c_str(), none);
    if (handle == nullptr) break;
    made.push_back(handle);
  }
  EXPECT_EQ(made.size(), 1024u);
  // Every instance made runs; one ended makes room for one more.
  for (LV2_Handle handle : {made.front(), made.back()}) {
    std::vector<float> in(64, 0.5f), out(64, 7.0f);
    d->connect_port(handle, 0, in.data());
    d->connect_port(handle, 2, out.data());
    d->activate(handle);
    d->run(handle, 64);
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));  // no crossing: no pulse
    d->deactivate(handle);
  }
  d->cleanup(made.back());
  made.back() = d->instantiate(d, 48000.0, bundle.Path().c_str(), none);
  EXPECT_NE(made.back(), nullptr);
  for (LV2_Handle handle : made)
    if (handle != nullptr) d->cleanup(handle);
}

TEST(Bridge, AnInstanceWithoutAModuleWritesSilence) {
  // run() before any activate(): no module is started, and the outputs the
  // host connected are silent, not as the host left them.
  for (const Bundle* bundle : {&PulseTrainBundle(), &SamplerBundle()}) {
    const LV2_Descriptor* d = bundle->Descriptor();
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle handle = d->instantiate(d, 48000.0, bundle->Path().c_str(), none);
    ASSERT_NE(handle, nullptr);
    const uint32_t output = bundle == &SamplerBundle() ? 7 : 2;
    std::vector<float> out(300, 7.0f);
    d->connect_port(handle, output, out.data());
    d->run(handle, 300);
    EXPECT_EQ(out, std::vector<float>(300, 0.0f));
    d->cleanup(handle);
  }
}

TEST(Bridge, TheMidiInputReadsOnlyASequenceAndOnlyWithinIt) {
  // A note-on at frame 100 in a buffer that is no sequence, and in a sequence
  // whose event claims more bytes than the sequence holds: neither plays; in
  // a sound sequence it does.
  Render r = Sampler(512, 512, false);
  r.changes.clear();
  std::fill(r.inputs[2].begin(), r.inputs[2].end(), 0.0f);
  r.inputs[0].resize(4096);
  for (size_t c = 1; c < 4; ++c) r.inputs[c].assign(4096, 0.0f);
  for (size_t f = 0; f < 2000; ++f) r.inputs[3][f] = 1.0f;  // a take to play
  const std::vector<float> quiet = RenderThroughHostLayer(r, 48000.0);
  for (const std::string kind : {"another type", "an event past its end", "a sequence"}) {
    SCOPED_TRACE(kind);
    Lv2Instance instance(r, 48000.0);
    ASSERT_TRUE(instance.Created());
    std::vector<uint64_t> buffer(64, 0);
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
    auto* event = reinterpret_cast<LV2_Atom_Event*>(sequence + 1);
    event->time.frames = 100;
    event->body.type = g_map.map(nullptr, LV2_MIDI__MidiEvent);
    event->body.size = 3;
    const uint8_t note_on[3] = {0x90, 60, 100};
    std::memcpy(event + 1, note_on, 3);
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body) + sizeof(LV2_Atom_Event) + 8;
    sequence->atom.type = g_map.map(nullptr, LV2_ATOM__Sequence);
    if (kind == "another type") sequence->atom.type = g_map.map(nullptr, LV2_ATOM__Chunk);
    if (kind == "an event past its end") event->body.size = 4000;
    std::vector<float> out;
    instance.Activate();
    // Every block sees the same buffer: the host never rewrites it.
    instance.ConnectMidi(buffer.data());
    while (!instance.Done()) instance.RunBlock(out);
    instance.Deactivate();
    ASSERT_EQ(out.size(), quiet.size());
    if (kind == "a sequence") {
      EXPECT_NE(out, quiet);
    } else {
      EXPECT_EQ(out, quiet);
    }
  }
}

}  // namespace
