// A sound file loaded into the Sampler as an LV2 host loads one: a patch:Set
// of the sound file parameter at the atom input, the work done on the host's
// worker and its response handed back between two runs, as Ardour and jalv
// do. The loaded take must play exactly as the same frames recorded through
// the Input do (at the session's rate: converted by libsamplerate where the
// file's rate differs), the notify output must report the file, and a state
// saved with the take must name it. A file that cannot be a take is refused
// with a message in the host's log, and the Sampler goes on with its take.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

constexpr const char kSoundFile[] = "urn:orvane:lv2:take#sound-file";
constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;

LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
  static std::map<std::string, LV2_URID> ids;
  return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}
LV2_URID_Map g_map{nullptr, MapUri};
LV2_URID Urid(const char* uri) { return MapUri(nullptr, uri); }

std::string WorkPath(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(OV_TEST_WORK_DIR) / "sound_files";
  std::filesystem::create_directories(folder);
  std::filesystem::remove(folder / name);
  return (folder / name).string();
}

/** Frames of a sound of its own: a triangle wave whose pitch rises frame by
 *  frame, so that neighbouring frames differ. Integers scaled by a power of
 *  two: every target makes the same frames, and a 24-bit file holds them
 *  exactly. */
std::vector<float> Sweep(size_t frames) {
  std::vector<float> sound(frames);
  uint32_t phase = 0;
  for (size_t i = 0; i < frames; ++i) {
    phase += (1u << 23) + static_cast<uint32_t>(i) * 1024u;
    const int32_t position = static_cast<int32_t>(phase >> 15);  // 0 to 131071
    const int32_t level = position < 65536 ? position - 32768 : 98303 - position;
    sound[i] = static_cast<float>(level) / 65536.0f;
  }
  return sound;
}

/** A sound file written with libsndfile; `channels` copies of `frames`, the
 *  later ones inverted. */
std::string WriteSound(const std::string& name, const std::vector<float>& frames, int rate,
                       int format, int channels = 1) {
  const std::string path = WorkPath(name);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return path;
  std::vector<float> interleaved;
  for (float frame : frames)
    for (int c = 0; c < channels; ++c) interleaved.push_back(c == 0 ? frame : -frame);
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(file);
  return path;
}

/** The first channel of a sound file as libsndfile reads it back. */
std::vector<float> ReadBack(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> all(static_cast<size_t>(info.frames * info.channels)), first;
  sf_readf_float(file, all.data(), info.frames);
  sf_close(file);
  for (size_t f = 0; f < static_cast<size_t>(info.frames); ++f) first.push_back(all[f * info.channels]);
  return first;
}

/** The host's worker: work scheduled in run() is done after it, its
 *  responses handed back before the next run, as hosts do. */
struct Worker {
  std::deque<std::vector<uint8_t>> requests, responses;
  static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                    const void* data) {
    auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Worker*>(handle)->requests.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
  }
  static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                   const void* data) {
    auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<Worker*>(handle)->responses.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
  }
};

/** The Sampler's bundle and one instance, with a worker, a log and the
 *  atom ports a host connects. */
class Sampler {
 public:
  explicit Sampler(float max_sample_ms = 1000.0f) {
    m_controls[8] = max_sample_ms;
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
    const LV2_Feature* features[] = {&m_map_feature, &m_log_feature, &m_worker_feature, nullptr};
    m_handle = m_descriptor->instantiate(m_descriptor, kRate, bundle.c_str(), features);
    if (m_handle == nullptr) return;
    for (uint32_t port = 0; port < 4; ++port)
      m_descriptor->connect_port(m_handle, port, m_inputs[port].data());
    m_descriptor->connect_port(m_handle, 7, m_output.data());
    for (auto& [port, value] : m_controls) m_descriptor->connect_port(m_handle, port, &value);
    m_descriptor->connect_port(m_handle, 12, m_control_in.data());
    m_descriptor->connect_port(m_handle, 13, m_notify.data());
    m_work = static_cast<const LV2_Worker_Interface*>(
        m_descriptor->extension_data(LV2_WORKER__interface));
    m_state = static_cast<const LV2_State_Interface*>(
        m_descriptor->extension_data(LV2_STATE__interface));
    lv2_atom_forge_init(&m_forge, &g_map);
    m_descriptor->activate(m_handle);
  }
  ~Sampler() {
    if (m_handle != nullptr) {
      m_descriptor->deactivate(m_handle);
      m_descriptor->cleanup(m_handle);
    }
  }
  bool Ready() const { return m_handle != nullptr && m_work != nullptr && m_state != nullptr; }
  const LogMessages& Log() const { return m_log; }
  LV2_Handle Handle() const { return m_handle; }
  const LV2_State_Interface* State() const { return m_state; }

  /** The next run() sends a patch:Set of the sound file to `path`, or a patch:Get. */
  void SetSoundFile(const std::string& path) { m_message_path = path, m_message = Message::kSet; }
  void GetSoundFile() { m_message = Message::kGet; }

  /** `blocks` runs; Input `input` from its frame `from`, Record high over
   *  frames of it [record_from, record_to), Gate high from `gate_from`. The
   *  worker's work is done after each run and answered before the next. */
  std::vector<float> Run(size_t blocks, const std::vector<float>& input = {},
                         size_t record_from = 0, size_t record_to = 0,
                         size_t gate_from = std::numeric_limits<size_t>::max()) {
    std::vector<float> out;
    for (size_t b = 0; b < blocks; ++b) {
      while (!m_worker.responses.empty()) {
        const std::vector<uint8_t> response = m_worker.responses.front();
        m_worker.responses.pop_front();
        m_work->work_response(m_handle, static_cast<uint32_t>(response.size()), response.data());
      }
      for (uint32_t f = 0; f < kBlock; ++f) {
        const size_t frame = m_frame + f;
        m_inputs[0][f] = frame < input.size() ? input[frame] : 0.0f;
        m_inputs[1][f] = 0.0f;
        m_inputs[2][f] = frame >= gate_from ? 1.0f : 0.0f;
        m_inputs[3][f] = frame >= record_from && frame < record_to ? 1.0f : 0.0f;
      }
      WriteControlInput();
      reinterpret_cast<LV2_Atom*>(m_notify.data())->size =
          static_cast<uint32_t>(m_notify.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
      m_descriptor->run(m_handle, kBlock);
      ReadNotify();
      out.insert(out.end(), m_output.begin(), m_output.end());
      m_frame += kBlock;
      while (!m_worker.requests.empty()) {
        const std::vector<uint8_t> request = m_worker.requests.front();
        m_worker.requests.pop_front();
        m_work->work(m_handle, Worker::Respond, &m_worker, static_cast<uint32_t>(request.size()),
                     request.data());
      }
    }
    return out;
  }
  size_t Frame() const { return m_frame; }
  /** The paths the notify output reported, in turn. */
  const std::vector<std::string>& Reported() const { return m_reported; }

 private:
  enum class Message { kNone, kSet, kGet };

  void WriteControlInput() {
    lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<uint8_t*>(m_control_in.data()),
                              m_control_in.size() * sizeof(uint64_t));
    LV2_Atom_Forge_Frame sequence, object;
    lv2_atom_forge_sequence_head(&m_forge, &sequence, 0);
    if (m_message != Message::kNone) {
      lv2_atom_forge_frame_time(&m_forge, 0);
      lv2_atom_forge_object(&m_forge, &object, 0,
                            Urid(m_message == Message::kSet ? LV2_PATCH__Set : LV2_PATCH__Get));
      lv2_atom_forge_key(&m_forge, Urid(LV2_PATCH__property));
      lv2_atom_forge_urid(&m_forge, Urid(kSoundFile));
      if (m_message == Message::kSet) {
        lv2_atom_forge_key(&m_forge, Urid(LV2_PATCH__value));
        lv2_atom_forge_path(&m_forge, m_message_path.c_str(),
                            static_cast<uint32_t>(m_message_path.size()));
      }
      lv2_atom_forge_pop(&m_forge, &object);
      m_message = Message::kNone;
    }
    lv2_atom_forge_pop(&m_forge, &sequence);
  }

  void ReadNotify() {
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(m_notify.data());
    EXPECT_EQ(sequence->atom.type, Urid(LV2_ATOM__Sequence));
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
      if (object->body.otype != Urid(LV2_PATCH__Set)) continue;
      const LV2_Atom* property = nullptr;
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(object, Urid(LV2_PATCH__property), &property, Urid(LV2_PATCH__value),
                          &value, 0);
      if (property != nullptr && reinterpret_cast<const LV2_Atom_URID*>(property)->body ==
                                     Urid(kSoundFile) &&
          value != nullptr && value->type == Urid(LV2_ATOM__Path)) {
        m_reported.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
      }
    }
  }

  std::unique_ptr<ovhost::DynamicLibrary> m_library;
  const LV2_Descriptor* m_descriptor = nullptr;
  LV2_Handle m_handle = nullptr;
  const LV2_Worker_Interface* m_work = nullptr;
  const LV2_State_Interface* m_state = nullptr;
  LogMessages m_log;
  Worker m_worker;
  LV2_Log_Log m_log_interface{&m_log, LogPrintf, LogVprintf};
  LV2_Worker_Schedule m_schedule{&m_worker, Worker::Schedule};
  LV2_Feature m_map_feature{LV2_URID__map, &g_map};
  LV2_Feature m_log_feature{LV2_LOG__log, &m_log_interface};
  LV2_Feature m_worker_feature{LV2_WORKER__schedule, &m_schedule};
  LV2_Atom_Forge m_forge{};
  std::vector<std::vector<float>> m_inputs = std::vector<std::vector<float>>(4, std::vector<float>(kBlock));
  std::vector<float> m_output = std::vector<float>(kBlock);
  // Loop, Direction, Monitor, Max Sample ms, the Pitch knob, the two switches.
  std::map<uint32_t, float> m_controls = {{4, 0.0f}, {5, 0.0f}, {6, 0.0f}, {8, 1000.0f},
                                          {9, 5.0f}, {10, 0.0f}, {11, 0.0f}};
  std::vector<uint64_t> m_control_in = std::vector<uint64_t>(1024);
  std::vector<uint64_t> m_notify = std::vector<uint64_t>(1024);
  Message m_message = Message::kNone;
  std::string m_message_path;
  size_t m_frame = 0;
  std::vector<std::string> m_reported;
};

/** The frames a Sampler plays from `gate` on after it recorded `take`
 *  through its Input over its first frames: the reference a loaded take
 *  must match. */
std::vector<float> PlayedAfterRecording(const std::vector<float>& take, float max_sample_ms,
                                        size_t blocks) {
  Sampler recorder(max_sample_ms);
  EXPECT_TRUE(recorder.Ready());
  const size_t gate = (take.size() / kBlock + 2) * kBlock;
  const std::vector<float> out = recorder.Run(gate / kBlock + blocks, take, 0, take.size(), gate);
  return std::vector<float>(out.begin() + static_cast<ptrdiff_t>(gate), out.end());
}

/** The frames a Sampler plays after the file at `path` was loaded into it. */
std::vector<float> PlayedAfterLoading(Sampler& sampler, const std::string& path, size_t blocks) {
  sampler.SetSoundFile(path);
  sampler.Run(4);  // the message, the work, the response
  return sampler.Run(blocks, {}, 0, 0, sampler.Frame());
}

size_t Sounding(const std::vector<float>& frames) {
  size_t n = 0;
  for (float f : frames) n += f != 0.0f;
  return n;
}

struct LoadCase {
  const char* name;
  std::string (*write)();               // the file, written into the work folder
  std::vector<float> (*expected)(const std::string& path);  // the take at 48 kHz
  float max_sample_ms;
  bool shortened;  // the log warns that the file is longer than the take
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

std::vector<float> AsRead(const std::string& path) { return ReadBack(path); }

/** The file's first channel converted to 48 kHz as the bridge converts it. */
std::vector<float> Converted(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  sf_close(file);
  const std::vector<float> frames = ReadBack(path);
  const double ratio = kRate / info.samplerate;
  std::vector<float> out(static_cast<size_t>(std::ceil(frames.size() * ratio)) + 1);
  SRC_DATA data{};
  data.data_in = frames.data();
  data.input_frames = static_cast<long>(frames.size());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = ratio;
  EXPECT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 1), 0);
  out.resize(static_cast<size_t>(data.output_frames_gen));
  return out;
}

const LoadCase kLoads[] = {
    {"wav_at_the_session_rate",
     [] { return WriteSound("sweep.wav", Sweep(12000), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT); },
     AsRead, 1000.0f, false},
    {"stereo_flac_its_first_channel",
     [] {
       return WriteSound("sweep.flac", Sweep(9000), 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2);
     },
     AsRead, 1000.0f, false},
    {"ogg_at_44100_converted",
     [] { return WriteSound("sweep.ogg", Sweep(11025), 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS); },
     Converted, 1000.0f, false},
    {"wav_at_44100_converted",
     [] { return WriteSound("sweep44.wav", Sweep(11025), 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT); },
     Converted, 1000.0f, false},
    {"longer_than_the_take_keeps_its_start",
     [] { return WriteSound("long.wav", Sweep(20000), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT); },
     [](const std::string& path) {
       std::vector<float> frames = ReadBack(path);
       frames.resize(4800);  // 100 ms at 48 kHz
       return frames;
     },
     100.0f, true},
};

class SoundFileLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SoundFileLoad, PlaysAsTheSameFramesRecorded) {
  const LoadCase& c = GetParam();
  const std::string path = c.write();
  const std::vector<float> take = c.expected(path);
  ASSERT_GT(take.size(), 1000u);
  Sampler sampler(c.max_sample_ms);
  ASSERT_TRUE(sampler.Ready());
  const size_t blocks = take.size() / kBlock + 8;
  const std::vector<float> played = PlayedAfterLoading(sampler, path, blocks);
  const std::vector<float> reference = PlayedAfterRecording(take, c.max_sample_ms, blocks);
  ASSERT_EQ(played.size(), reference.size());
  for (size_t i = 0; i < played.size(); ++i) {
    uint32_t a, b;
    std::memcpy(&a, &played[i], sizeof a);
    std::memcpy(&b, &reference[i], sizeof b);
    ASSERT_EQ(a, b) << "frame " << i << " after the gate";
  }
  EXPECT_GT(Sounding(played), take.size() * 9 / 10) << "the take hardly plays";
  // The frames played, for the comparison of the targets' bridges
  // (scripts/test-cross-target.sh).
  if (const char* folder = std::getenv("OV_SOUND_FILE_PLAYED")) {
    std::ofstream(std::string(folder) + "/" + c.name + ".f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(played.data()),
               static_cast<std::streamsize>(played.size() * sizeof(float)));
  }
  // The host is told the file: its file chooser shows it.
  ASSERT_FALSE(sampler.Reported().empty());
  EXPECT_EQ(sampler.Reported().back(), path);
  if (c.shortened) {
    ASSERT_EQ(sampler.Log().messages.size(), 1u);
    EXPECT_EQ(sampler.Log().messages[0].first, Urid(LV2_LOG__Warning));
    EXPECT_NE(sampler.Log().messages[0].second.find("its first 4800 frames are kept"),
              std::string::npos)
        << sampler.Log().messages[0].second;
  } else {
    EXPECT_TRUE(sampler.Log().messages.empty()) << sampler.Log().messages[0].second;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SoundFileLoad, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                           return std::string(info.param.name);
                         });

struct BadCase {
  const char* name;
  std::string (*make)();
  const char* refusal;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

const BadCase kBadFiles[] = {
    {"missing", [] { return WorkPath("none.wav"); }, "cannot be opened"},
    {"dev_zero", [] { return std::string("/dev/zero"); }, "not a regular file"},
    {"fifo",
     [] {
       const std::string path = WorkPath("sound.fifo");
       EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
       return path;
     },
     "not a regular file"},
    {"text",
     [] {
       const std::string path = WorkPath("notes.wav");
       std::ofstream(path) << "not a sound at all, only words\n";
       return path;
     },
     "no sound file that can be read"},
    {"nan_frames",
     [] {
       std::vector<float> frames = Sweep(3000);
       frames[1234] = std::numeric_limits<float>::quiet_NaN();
       return WriteSound("nan.wav", frames, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
     },
     "frame 1234 is not a finite number"},
    {"no_frames",
     [] { return WriteSound("empty.wav", {}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT); },
     "holds no frame"},
};

class BadSoundFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSoundFile, IsRefusedAndTheSamplerKeepsItsTake) {
  const BadCase& c = GetParam();
  const std::string path = c.make();
  const std::vector<float> recorded = Sweep(5000);
  // Two Samplers record the same take; one is then handed the bad file.
  Sampler sampler, untouched;
  ASSERT_TRUE(sampler.Ready() && untouched.Ready());
  sampler.Run(24, recorded, 0, recorded.size());
  untouched.Run(24, recorded, 0, recorded.size());
  sampler.SetSoundFile(path);
  const std::vector<float> played = sampler.Run(40, {}, 0, 0, 24 * kBlock + 4 * kBlock);
  const std::vector<float> expected = untouched.Run(40, {}, 0, 0, 24 * kBlock + 4 * kBlock);
  EXPECT_EQ(played, expected);
  EXPECT_GT(Sounding(played), 4000u);
  ASSERT_EQ(sampler.Log().messages.size(), 1u);
  EXPECT_EQ(sampler.Log().messages[0].first, Urid(LV2_LOG__Error));
  EXPECT_NE(sampler.Log().messages[0].second.find(c.refusal), std::string::npos)
      << sampler.Log().messages[0].second;
  EXPECT_TRUE(sampler.Reported().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, BadSoundFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

/** A state as a host keeps it: every value stored, handed back on restore. */
struct SavedState {
  struct Value {
    uint32_t type;
    std::vector<char> bytes;
  };
  std::map<uint32_t, Value> values;
  static LV2_State_Status Store(LV2_State_Handle handle, uint32_t key, const void* value,
                                size_t size, uint32_t type, uint32_t) {
    const char* bytes = static_cast<const char*>(value);
    static_cast<SavedState*>(handle)->values[key] = Value{type, std::vector<char>(bytes, bytes + size)};
    return LV2_STATE_SUCCESS;
  }
  static const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags) {
    auto& values = static_cast<SavedState*>(handle)->values;
    auto found = values.find(key);
    if (found == values.end()) return nullptr;
    *size = found->second.bytes.size();
    *type = found->second.type;
    *flags = LV2_STATE_IS_POD;
    return found->second.bytes.data();
  }
};

TEST(SoundFileState, TheTakeAndItsFileAreKeptAndAFileAloneIsLoaded) {
  const std::string path =
      WriteSound("kept.wav", Sweep(7000), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  Sampler loaded;
  ASSERT_TRUE(loaded.Ready());
  loaded.SetSoundFile(path);
  loaded.Run(4);
  SavedState state;
  ASSERT_EQ(loaded.State()->save(loaded.Handle(), SavedState::Store, &state, LV2_STATE_IS_POD,
                                 nullptr),
            LV2_STATE_SUCCESS);
  const auto file = state.values.find(Urid(kSoundFile));
  ASSERT_NE(file, state.values.end()) << "the state names no sound file";
  EXPECT_EQ(file->second.type, Urid(LV2_ATOM__Path));
  EXPECT_EQ(std::string(file->second.bytes.data()), path);
  const std::vector<float> played = loaded.Run(40, {}, 0, 0, loaded.Frame());

  // The session reopened: the take from the state, and the file reported.
  SavedState only_the_file;
  only_the_file.values[Urid(kSoundFile)] = file->second;
  for (SavedState* session : {&state, &only_the_file}) {
    SCOPED_TRACE(session == &state ? "the saved state" : "a state naming only the file");
    Sampler reopened;
    ASSERT_TRUE(reopened.Ready());
    reopened.Run(4);
    ASSERT_EQ(reopened.State()->restore(reopened.Handle(), SavedState::Retrieve, session,
                                        LV2_STATE_IS_POD, nullptr),
              LV2_STATE_SUCCESS);
    const std::vector<float> replayed = reopened.Run(40, {}, 0, 0, reopened.Frame());
    EXPECT_EQ(replayed, played);
    EXPECT_GT(Sounding(replayed), 6000u);
    ASSERT_FALSE(reopened.Reported().empty());
    EXPECT_EQ(reopened.Reported().back(), path);
  }
  // A take recorded over the loaded one is no longer the file's.
  loaded.Run(40, Sweep(loaded.Frame() + 3000), loaded.Frame(), loaded.Frame() + 3000);
  SavedState after;
  loaded.State()->save(loaded.Handle(), SavedState::Store, &after, LV2_STATE_IS_POD, nullptr);
  EXPECT_EQ(after.values.count(Urid(kSoundFile)), 0u);
}

/** The folder of each file the process has mapped, by file name, as the
 *  process's own map shows them (under qemu-user, the emulator's map of the
 *  program), the names as the files are (libsndfile.so.1.0.35). */
std::map<std::string, std::string> MappedFileFolders() {
  std::map<std::string, std::string> folders;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t path = line.find('/');
    if (path == std::string::npos) continue;
    const std::filesystem::path file = line.substr(path);
    folders[file.filename().string()] = file.parent_path().string();
  }
  return folders;
}

TEST(SoundFileLibraries, ComeWithTheLoadersOwnCAndCxxRuntimes) {
  // The bridge, with libsndfile, libsamplerate and what they load. Their C
  // and C++ runtimes must be the loader's own build: on a machine where
  // another build of them is installed too (the arm64 architecture's, beside
  // the cross tree qemu takes the loader from), the loader finds that first
  // unless told otherwise.
  Sampler sampler;
  ASSERT_TRUE(sampler.Ready());
  std::map<std::string, std::string> found;  // by the name's start, its folder
  for (const auto& [name, folder] : MappedFileFolders()) {
    for (const char* start : {"ld-linux", "libsndfile.so.", "libsamplerate.so.", "libc.so.",
                              "libm.so.", "libstdc++.so.", "libgcc_s.so."}) {
      if (name.rfind(start, 0) == 0) {
        EXPECT_TRUE(found.emplace(start, folder).second) << "two files " << start << "*";
      }
    }
  }
  ASSERT_EQ(found.size(), 7u) << "the bridge, its libraries or their runtimes are not all loaded";
  for (const char* runtime : {"libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so."}) {
    EXPECT_EQ(found[runtime], found["ld-linux"]) << runtime << "* is not the loader's";
  }
}

TEST(SoundFileParameter, AGetIsAnsweredWithTheFile) {
  const std::string path =
      WriteSound("asked.wav", Sweep(3000), 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  Sampler sampler;
  ASSERT_TRUE(sampler.Ready());
  sampler.GetSoundFile();
  sampler.Run(2);
  EXPECT_TRUE(sampler.Reported().empty()) << "no file yet, nothing to report";
  sampler.SetSoundFile(path);
  sampler.Run(4);
  ASSERT_EQ(sampler.Reported().size(), 1u);
  sampler.GetSoundFile();
  sampler.Run(2);
  ASSERT_EQ(sampler.Reported().size(), 2u);
  EXPECT_EQ(sampler.Reported()[1], path);
}

}  // namespace
