// A varied session rendered through a bundle's bridge, every output frame's
// bits written to a file, so that two builds of the bridge can be compared
// bit for bit (cmp) after a change to its hot path:
//
//   ov_lv2_bridge_session BUNDLE_DIR sampler|pulse_train OUT_FILE [SEED]
//
// Seeded and the same from run to run: blocks of 1 to 2048 frames against a
// stated longest block of 512 (so that long blocks are cut into pieces);
// inputs now silent, now a signal, a NaN or -0 among them; the Sampler's
// Record rising and falling inside blocks, its Gate's edges, a Pitch input
// silent (the knob alone), moving or stepping; its knob, switches and
// controls moved now and then (the take length among them), MIDI notes, the
// pedal and all-notes-off at frames within and beyond the block; ports left
// unconnected; the output in place of the first input, overlapping it by a
// frame from either side, or just beside it; deactivations. The notify
// output's sequence is written after each block's frames.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DynamicLibrary.h"

namespace {

std::map<std::string, LV2_URID> g_ids;
LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
  return g_ids.emplace(uri, static_cast<LV2_URID>(g_ids.size() + 1)).first->second;
}
LV2_URID_Map g_map{nullptr, MapUri};

/** A linear congruential generator: the same session from the same seed. */
struct Random {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  float Unit() { return static_cast<float>(Next() & 0xFFFFFF) / 16777216.0f; }
};

/** A sequence buffer a host hands to the MIDI input (a block adds at most
 *  four messages, far within it), or the notify output's room. */
struct Sequence {
  alignas(8) uint8_t bytes[8192];
  void Clear() {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(bytes);
    seq->atom.type = MapUri(nullptr, LV2_ATOM__Sequence);
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
  }
  void AddMidi(int64_t frame, uint8_t a, uint8_t b, uint8_t c) {
    LV2_Atom header;
    std::memcpy(&header, bytes, sizeof header);
    const size_t at = sizeof header + lv2_atom_pad_size(header.size);
    LV2_Atom_Event event{};
    event.time.frames = frame;
    event.body.type = MapUri(nullptr, LV2_MIDI__MidiEvent);
    event.body.size = 3;
    const uint8_t message[3] = {a, b, c};
    std::memcpy(bytes + at, &event, sizeof event);
    std::memcpy(bytes + at + sizeof event, message, sizeof message);
    header.size += lv2_atom_pad_size(sizeof event + sizeof message);
    std::memcpy(bytes, &header, sizeof header);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::string(argv[2]) != "sampler" && std::string(argv[2]) != "pulse_train")) {
    std::fprintf(stderr, "usage: %s BUNDLE_DIR sampler|pulse_train OUT_FILE [SEED]\n", argv[0]);
    return 2;
  }
  const std::string bundle = std::string(argv[1]) + "/";
  const std::string plugin = argv[2];
  Random random{argc > 4 ? std::stoull(argv[4]) : 1};
  std::string error;
  auto library = ovhost::DynamicLibrary::Open(bundle + "ov_lv2_bridge.so", &error);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto entry = reinterpret_cast<LV2_Lib_Descriptor_Function>(library->Symbol("lv2_lib_descriptor"));
  const LV2_Feature* none[] = {nullptr};
  const LV2_Lib_Descriptor* lib = entry != nullptr ? entry(bundle.c_str(), none) : nullptr;
  const LV2_Descriptor* d = lib != nullptr ? lib->get_plugin(lib->handle, 0) : nullptr;
  if (d == nullptr) {
    std::fprintf(stderr, "%s: no plug-in in the bundle's bridge\n", bundle.c_str());
    return 1;
  }
  const int32_t max_block = 512;
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, MapUri(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof max_block,
       MapUri(nullptr, LV2_ATOM__Int), &max_block},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  LV2_Feature map{LV2_URID__map, &g_map};
  LV2_Feature options_feature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  const LV2_Feature* features[] = {&map, &options_feature, nullptr};
  LV2_Handle h = d->instantiate(d, 48000.0, bundle.c_str(), features);
  if (h == nullptr) {
    std::fprintf(stderr, "%s: the bridge gives no instance\n", bundle.c_str());
    return 1;
  }

  const bool sampler = plugin == "sampler";
  const int audio_inputs = sampler ? 4 : 1;
  const int output_port = sampler ? 7 : 2;
  std::vector<std::vector<float>> in(static_cast<size_t>(audio_inputs), std::vector<float>(2100));
  std::vector<float> out(2048), arena(8400);
  float controls[16] = {};
  Sequence midi{}, notify{};
  midi.Clear();
  if (sampler) {
    controls[4] = 1;      // Loop
    controls[5] = 0;      // Direction
    controls[6] = 0;      // Monitor
    controls[8] = 500;    // Max Sample ms
    controls[9] = 5;      // Pitch knob
    controls[10] = 0;     // Record switch
    controls[11] = 0;     // Gate switch
    for (int p : {4, 5, 6, 8, 9, 10, 11}) d->connect_port(h, static_cast<uint32_t>(p), &controls[p]);
  } else {
    controls[1] = 2;
    d->connect_port(h, 1, &controls[1]);
  }
  d->activate(h);
  FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[3]);
    return 1;
  }
  const int lengths[] = {1, 2, 7, 16, 17, 31, 63, 64, 65, 128, 255, 256, 257, 511, 512, 513, 700, 1024, 1500, 2048};
  double phase = 0.0;
  int64_t written = 0;
  for (int block = 0; block < 6000; ++block) {
    const uint32_t frames = static_cast<uint32_t>(lengths[random.Below(sizeof lengths / sizeof *lengths)]);
    // The input: a sine with noise, now and then silent, a NaN or -0.
    for (uint32_t f = 0; f < frames; ++f) {
      phase += 0.031;
      in[0][f] = static_cast<float>(std::sin(phase)) * 0.8f + (random.Unit() - 0.5f) * 0.1f;
    }
    const uint32_t kind = random.Below(10);
    if (kind == 0) std::fill(in[0].begin(), in[0].begin() + frames, 0.0f);
    if (kind == 1) in[0][random.Below(frames)] = std::numeric_limits<float>::quiet_NaN();
    if (kind == 2) in[0][random.Below(frames)] = -0.0f;
    if (sampler) {
      // Pitch: mostly silent (the knob alone), else a signal, a step, or -0s.
      const uint32_t pitch = random.Below(8);
      for (uint32_t f = 0; f < frames; ++f)
        in[1][f] = pitch < 4 ? 0.0f
                   : pitch == 4 ? 0.05f * static_cast<float>(std::sin(phase * 0.1))
                   : pitch == 5 ? (f < frames / 2 ? 0.0f : 0.1f)
                   : pitch == 6 ? -0.0f
                                : (f % 97 == 3 ? 1e-40f : 0.0f);
      // Gate: low, high, or an edge somewhere.
      const uint32_t gate = random.Below(6);
      const uint32_t edge = random.Below(frames + 1);
      for (uint32_t f = 0; f < frames; ++f)
        in[2][f] = gate == 0 ? 1.0f : gate == 1 ? (f >= edge ? 1.0f : 0.0f) : gate == 2 ? (f < edge ? 1.0f : 0.0f) : 0.0f;
      // Record: a phrase now and then, starting and ending inside blocks.
      const uint32_t rec = random.Below(12);
      const uint32_t a = random.Below(frames + 1), b = random.Below(frames + 1);
      for (uint32_t f = 0; f < frames; ++f)
        in[3][f] = rec == 0 ? 1.0f
                   : rec == 1 ? (f >= a ? 1.0f : 0.0f)
                   : rec == 2 ? (f < a ? 1.0f : 0.0f)
                   : rec == 3 ? ((f >= std::min(a, b) && f < std::max(a, b)) ? 0.7f : -0.2f)
                   : rec == 4 ? (f == a ? std::numeric_limits<float>::quiet_NaN() : 0.0f)
                              : 0.0f;
      // Controls, now and then.
      if (random.Below(20) == 0) controls[4] = static_cast<float>(random.Below(2));
      if (random.Below(25) == 0) controls[5] = static_cast<float>(random.Below(2));
      if (random.Below(25) == 0) controls[6] = static_cast<float>(random.Below(2));
      if (random.Below(400) == 0) controls[8] = static_cast<float>(100 + random.Below(1500));
      if (random.Below(10) == 0) {
        const uint32_t k = random.Below(6);
        controls[9] = k == 0 ? 0.0f : k == 1 ? 5.0f : k == 2 ? 2.5f : k == 3 ? std::numeric_limits<float>::quiet_NaN() : k == 4 ? 7.3f : 5.0f;
      }
      if (random.Below(15) == 0) controls[10] = static_cast<float>(random.Below(2));
      if (random.Below(15) == 0) controls[11] = static_cast<float>(random.Below(2));
      // MIDI: notes, the pedal, all notes off, stamps out of the block.
      midi.Clear();
      const uint32_t events = random.Below(4) == 0 ? random.Below(5) : 0;
      int64_t t = 0;
      for (uint32_t e = 0; e < events; ++e) {
        t += random.Below(frames + 1);
        const int64_t stamp = random.Below(20) == 0 ? t + 100000 : t;
        const uint32_t m = random.Below(5);
        const uint8_t note = static_cast<uint8_t>(48 + random.Below(30));
        if (m == 0 || m == 1) midi.AddMidi(stamp, 0x90, note, 100);
        if (m == 2) midi.AddMidi(stamp, 0x80, note, 0);
        if (m == 3) midi.AddMidi(stamp, 0xB0, 64, random.Below(2) ? 127 : 0);
        if (m == 4) midi.AddMidi(stamp, 0xB0, 123, 0);
      }
      d->connect_port(h, 12, random.Below(50) == 0 ? nullptr : midi.bytes);
      notify.Clear();
      reinterpret_cast<LV2_Atom_Sequence*>(notify.bytes)->atom.size = sizeof notify.bytes - 8;
      d->connect_port(h, 13, notify.bytes);
    } else {
      if (random.Below(20) == 0) {
        const uint32_t m = random.Below(5);
        controls[1] = m < 3 ? static_cast<float>(m) : m == 3 ? 7.0f : -1.0f;
      }
    }
    // The ports: now and then one left unconnected, or the output in place of an input.
    for (int p = 0; p < audio_inputs; ++p)
      d->connect_port(h, static_cast<uint32_t>(p), random.Below(40) == 0 ? nullptr : in[static_cast<size_t>(p)].data());
    float* target = out.data();
    const uint32_t place = random.Below(20);
    // The first input also lives in an arena, so that outputs can overlap it
    // from either side by a frame, or lie just beside it.
    float* first = arena.data() + 4200;
    std::copy(in[0].begin(), in[0].begin() + frames, first);
    if (place < 6 && random.Below(40) != 0) d->connect_port(h, 0, first);
    if (place == 0) target = first;                   // in place
    if (place == 1) target = first + 1;               // all but a frame
    if (place == 2) target = first + frames - 1;      // its last frame
    if (place == 3) target = first + frames;          // just after
    if (place == 4) target = first - frames + 1;      // ends at its first frame
    if (place == 5) target = first - frames;          // just before
    d->connect_port(h, static_cast<uint32_t>(output_port), target);
    d->run(h, frames);
    std::fwrite(target, sizeof(float), frames, file);
    written += frames;
    if (sampler) {
      std::fwrite(notify.bytes, 1, 8 + reinterpret_cast<LV2_Atom_Sequence*>(notify.bytes)->atom.size, file);
    }
    if (random.Below(700) == 0) {
      d->deactivate(h);
      d->activate(h);
    }
  }
  const bool written_whole = std::fclose(file) == 0;
  d->deactivate(h);
  d->cleanup(h);
  if (!written_whole) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[3]);
    return 1;
  }
  std::printf("%lld frames\n", static_cast<long long>(written));
  return 0;
}
