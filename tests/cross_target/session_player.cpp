// Plays the host sessions of a session file (sessions.txt) through the module
// libraries of one target, as the host layer drives them, and writes what
// each session's output pins gave, as raw float bits, with every request the
// module made. Every target's player writes the same files for the same
// libraries' bits: the WebAssembly one (play_sessions.mjs) as well, so the
// files of two targets compare byte for byte.
//
// ov_session_player SESSIONS LIBRARY_DIR OUT_DIR
//   LIBRARY_DIR holds sampler and pulse_train with this target's suffix;
//   OUT_DIR receives NAME.f32 and NAME.requests per session.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "ModuleLibrary.h"

namespace {

/** One input signal, made of exact arithmetic only, so that every player
 *  (in C++ or JavaScript) makes the same bits. */
struct Signal {
  std::string kind;
  std::vector<std::string> args;

  // Arguments stay as text until a kind asks for them, so each kind decides how many it needs. A
  // line with too few makes at() throw instead of reading past the list.
  double Number(size_t i) const { return std::strtod(args.at(i).c_str(), nullptr); }
};

// One pin update, at a sample time counted from the start of the session. The value is a plain
// integer, or the bits of a float when the line was "setf".
struct PinChange {
  uint32_t time;
  int pin;
  int status;
  int32_t value;
};

// One "session" block of the file: which module to load, how many samples to play in all, the
// longest block to hand over at once, and what goes into its pins.
struct Session {
  std::string name;
  std::string module;
  int frames = 0;
  int block = 0;
  float rate = 0;
  std::vector<std::pair<int, Signal>> inputs;
  std::vector<PinChange> changes;
};

// Ends the process with status 2. Being noreturn, it lets callers go on without a branch for the
// failed case.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "ov_session_player: %s\n", message.c_str());
  std::exit(2);
}

// Reads line by line, the first word choosing the meaning. "in", "set" and "setf" lines belong to
// the session opened last, and are an error before the first one or after "end".
std::vector<Session> ReadSessions(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  std::vector<Session> sessions;
  std::string line;
  // Points into the vector, which may move its elements as it grows, so it is taken anew after
  // each emplace_back.
  Session* open = nullptr;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    if (word == "session") {
      sessions.emplace_back();
      open = &sessions.back();
      double rate = 0;
      words >> open->name >> open->module >> open->frames >> open->block >> rate;
      open->rate = static_cast<float>(rate);
    } else if (open == nullptr) {
      Fail("\"" + word + "\" outside a session");
    } else if (word == "in") {
      int pin = 0;
      Signal signal;
      words >> pin >> signal.kind;
      for (std::string arg; words >> arg;) signal.args.push_back(arg);
      open->inputs.emplace_back(pin, signal);
    } else if (word == "set" || word == "setf") {
      PinChange change{};
      std::string value;
      words >> change.time >> change.pin >> change.status >> value;
      if (word == "setf") {
        // The float travels as its bits in the integer field: "setf" with 1.0 stores 0x3F800000,
        // which is 1065353216, not 1.
        const float f = static_cast<float>(std::strtod(value.c_str(), nullptr));
        std::memcpy(&change.value, &f, sizeof f);
      } else {
        change.value = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
      }
      open->changes.push_back(change);
    } else if (word == "end") {
      open = nullptr;
    } else {
      Fail("unknown line: " + line);
    }
  }
  return sessions;
}

/** The signal's samples over a whole session. */
std::vector<float> Render(const Signal& signal, int frames) {
  // Starts as silence, which matters to the kinds that leave samples unwritten: "osc" skips sample
  // 0, and "steps" writes nothing before its first position.
  std::vector<float> out(static_cast<size_t>(frames), 0.0f);
  const std::string& kind = signal.kind;
  if (kind == "const") {
    const float v = static_cast<float>(signal.Number(0));
    for (float& x : out) x = v;
  } else if (kind == "ramp") {
    const double from = signal.Number(0);
    const double to = signal.Number(1);
    // The end value is approached but not reached: from 0 to 1 over 4 frames gives 0, 0.25, 0.5,
    // 0.75.
    for (int i = 0; i < frames; ++i) out[i] = static_cast<float>(from + (to - from) * i / frames);
  } else if (kind == "noise") {
    // A xorshift generator on 32 bits. The seed must not be 0, since shifts and exclusive-ors of 0
    // stay 0. Seed 1 gives 270369 as its first state.
    uint32_t state = static_cast<uint32_t>(signal.Number(0));
    const double amplitude = signal.Number(1);
    for (float& x : out) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Read as signed and divided by 2^31, the state falls in [-1, 1) before the amplitude scales
      // it.
      x = static_cast<float>(amplitude * (static_cast<int32_t>(state) / 2147483648.0));
    }
  } else if (kind == "osc") {
    // A sine by recurrence, next = 2c * last - before, where c is the cosine of the angle per
    // sample and the second argument is sample 1. It needs no sin() from a C library, whose last
    // bits may differ between targets. With c = 0.5 and 1 the samples run 0, 1, 1, 0, -1, -1, 0.
    const double twice_c = 2.0 * signal.Number(0);
    double before = 0.0;
    double last = signal.Number(1);
    for (int i = 1; i < frames; ++i) {
      out[i] = static_cast<float>(last);
      const double next = twice_c * last - before;
      before = last;
      last = next;
    }
  } else if (kind == "square") {
    const int half = static_cast<int>(signal.Number(0));
    const float low = static_cast<float>(signal.Number(1));
    const float high = static_cast<float>(signal.Number(2));
    // Integer division numbers the half periods, and even ones are low: half = 2 gives low, low,
    // high, high, low.
    for (int i = 0; i < frames; ++i) out[i] = (i / half) % 2 == 0 ? low : high;
  } else if (kind == "steps") {
    // Pairs of position and value. Each pair fills to the end and later pairs overwrite it, so
    // positions belong in rising order: "0 1 100 0.5" holds 1 for 100 samples, then 0.5.
    for (size_t k = 0; k + 1 < signal.args.size(); k += 2) {
      const int from = static_cast<int>(signal.Number(k));
      const float v = static_cast<float>(signal.Number(k + 1));
      for (int i = from; i < frames; ++i) out[i] = v;
    }
  } else if (kind == "bits") {
    std::vector<uint32_t> patterns;
    for (const std::string& arg : signal.args)
      patterns.push_back(static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 16)));
    // The patterns repeat in turn, copied as bits, so NaNs and denormals can be given exactly.
    for (int i = 0; i < frames; ++i) std::memcpy(&out[i], &patterns[i % patterns.size()], 4);
  } else {
    Fail("unknown signal " + kind);
  }
  return out;
}

void Play(const Session& session, const std::string& library_dir, const std::string& out_dir) {
  const std::string path = library_dir + "/" + session.module + OV_MODULE_SUFFIX;
  std::string error;
  // Declared before hosted and so destroyed after it: the module object never outlives its library
  // object.
  std::unique_ptr<ovhost::ModuleLibrary> library = ovhost::ModuleLibrary::Load(path, &error);
  if (library == nullptr) Fail(error);
  std::unique_ptr<ovhost::HostedModule> hosted = ovhost::HostedModule::Create(library->Main());
  if (hosted == nullptr) Fail(path + ": main gave no record");
  // Audio outputs in pin order, which is also their order within each block of the .f32 file.
  std::vector<int> outputs;
  for (int pin = 0; pin < hosted->PinCount(); ++pin) {
    PinProperties properties{};
    if (hosted->GetPinProperties(pin, &properties) && properties.direction == kPinOut &&
        properties.datatype == kPinAudio)
      outputs.push_back(pin);
  }
  hosted->SetSampleRate(session.rate);
  hosted->SetBlockSize(session.block);
  hosted->Open();
  hosted->AllocateBuffers(static_cast<size_t>(session.block));
  std::vector<std::pair<int, std::vector<float>>> inputs;
  // Rendered over the whole session before any block is played, so a signal's samples do not
  // depend on the block size.
  for (const auto& [pin, signal] : session.inputs)
    inputs.emplace_back(pin, Render(signal, session.frames));

  std::vector<uint32_t> written;
  for (int start = 0; start < session.frames; start += session.block) {
    // The last block may be shorter: 100 frames in blocks of 64 play as 64 and 36.
    const int frames = std::min(session.block, session.frames - start);
    // The block's changes, in the file's order among equal times.
    for (uint32_t t = static_cast<uint32_t>(start); t < static_cast<uint32_t>(start + frames);) {
      // Finds the nearest later change, so the list need not be sorted. With changes at 10, 3 and
      // 10, t goes 0, 3, 10 and then UINT32_MAX, which ends the loop.
      uint32_t next = UINT32_MAX;
      for (const PinChange& change : session.changes) {
        if (change.time == t) hosted->UpdatePin(change.time, change.pin, change.status, change.value);
        if (change.time > t && change.time < next) next = change.time;
      }
      t = next;
    }
    for (const auto& [pin, samples] : inputs)
      std::memcpy(hosted->Buffer(pin), samples.data() + start, sizeof(float) * frames);
    hosted->Process(0, frames);
    // Outputs follow each other block by block, not sample by sample: two outputs over 100 frames
    // in blocks of 64 are written as 64, 64, 36, 36.
    for (int pin : outputs) {
      const size_t at = written.size();
      written.resize(at + static_cast<size_t>(frames));
      std::memcpy(written.data() + at, hosted->Buffer(pin), sizeof(float) * frames);
    }
  }
  // Closed before the requests are written, so those made while closing are in the file too.
  hosted->Close();

  const std::string base = out_dir + "/" + session.name;
  std::FILE* samples = std::fopen((base + ".f32").c_str(), "wb");
  if (samples == nullptr) Fail("cannot write " + base + ".f32");
  // Little-endian bits, whatever the target's order (all of ours are).
  std::fwrite(written.data(), sizeof(uint32_t), written.size(), samples);
  std::fclose(samples);
  // Binary, so that a Windows player writes the same line ends.
  std::FILE* requests = std::fopen((base + ".requests").c_str(), "wb");
  if (requests == nullptr) Fail("cannot write " + base + ".requests");
  for (const ovhost::HostRequest& request : hosted->Requests()) {
    std::fprintf(requests, "%d %d %d %" PRIu64 " %" PRIu32 "\n", request.code, request.index,
                 request.value, static_cast<uint64_t>(request.ptr), request.host_clock);
  }
  std::fclose(requests);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Fail("usage: ov_session_player SESSIONS LIBRARY_DIR OUT_DIR");
  // Each session loads its library and creates its module afresh, so the player carries no module
  // object from one session to the next.
  for (const Session& session : ReadSessions(argv[1])) Play(session, argv[2], argv[3]);
  return 0;
}
