// lv2_wav_tool: the input files of the LV2 bridge's renders, and the exact
// comparison of two renders' samples.
//
//   lv2_wav_tool pulse-train-input FILE RATE   one channel: crossings of every kind
//   lv2_wav_tool sampler-input FILE RATE       four channels: Input, Pitch, Gate, Record
//   lv2_wav_tool compare A B                   same frames and channels, every sample's
//                                              bits equal, and not silent
//
// Files are 32-bit float WAV, so every sample passes through unchanged.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Write(const std::string& path, int rate, int channels, const std::vector<float>& frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  const sf_count_t count = static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels));
  const bool written = sf_writef_float(file, frames.data(), count) == count;
  sf_close(file);
  return written;
}

/** Sines that cross zero both ways, with runs of exact zeros (a signal
 *  arriving at zero and leaving it) and a stretch of tiny values. */
std::vector<float> PulseTrainInput(int rate) {
  const int frames = rate;  // one second
  std::vector<float> out(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.6 * std::sin(2.0 * M_PI * 220.0 * t) + 0.3 * std::sin(2.0 * M_PI * 1375.0 * t);
    if (i % 4000 < 40) v = 0.0;                           // held at zero
    if (i % 9000 >= 8000 && i % 9000 < 8100) v *= 1e-30;  // denormal-sized crossings
    out[static_cast<size_t>(i)] = static_cast<float>(v);
  }
  return out;
}

/** A take recorded while Record is up (0.05 s to 0.45 s), then Gate rises
 *  four times; Pitch moves slowly around the recorded speed (0.5). */
std::vector<float> SamplerInput(int rate) {
  const int frames = 2 * rate;
  std::vector<float> out(static_cast<size_t>(frames) * 4);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double input = 0.8 * std::sin(2.0 * M_PI * (200.0 * t + 300.0 * t * t));
    const double pitch = 0.5 + 0.08 * std::sin(2.0 * M_PI * 0.7 * t);
    const bool recording = t >= 0.05 && t < 0.45;
    const double gate_phase = t - 0.5;
    const bool gate = gate_phase >= 0.0 && std::fmod(gate_phase, 0.35) < 0.2;
    float* frame = &out[static_cast<size_t>(i) * 4];
    frame[0] = static_cast<float>(input);
    frame[1] = static_cast<float>(pitch);
    frame[2] = gate ? 1.0f : 0.0f;
    frame[3] = recording ? 1.0f : 0.0f;
  }
  return out;
}

bool Read(const std::string& path, SF_INFO* info, std::vector<float>* samples) {
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (file == nullptr) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  if ((info->format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
    std::fprintf(stderr, "%s does not hold 32-bit floats\n", path.c_str());
    sf_close(file);
    return false;
  }
  samples->assign(static_cast<size_t>(info->frames) * static_cast<size_t>(info->channels), 0.0f);
  const bool read = sf_readf_float(file, samples->data(), info->frames) == info->frames;
  sf_close(file);
  return read;
}

int Compare(const std::string& a_path, const std::string& b_path) {
  SF_INFO a_info, b_info;
  std::vector<float> a, b;
  if (!Read(a_path, &a_info, &a) || !Read(b_path, &b_info, &b)) return 1;
  if (a_info.channels != b_info.channels || a_info.frames != b_info.frames ||
      a_info.samplerate != b_info.samplerate) {
    std::fprintf(stderr, "%s: %lld frames x %d channels at %d Hz; %s: %lld x %d at %d Hz\n",
                 a_path.c_str(), static_cast<long long>(a_info.frames), a_info.channels,
                 a_info.samplerate, b_path.c_str(), static_cast<long long>(b_info.frames),
                 b_info.channels, b_info.samplerate);
    return 1;
  }
  size_t differing = 0, first = 0, nonzero = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      if (differing++ == 0) first = i;
    }
    if (a[i] != 0.0f) ++nonzero;
  }
  if (differing != 0) {
    const size_t channels = static_cast<size_t>(a_info.channels);
    std::fprintf(stderr,
                 "%zu samples differ; the first at frame %zu channel %zu: %.9g against %.9g\n",
                 differing, first / channels, first % channels + 1, static_cast<double>(a[first]),
                 static_cast<double>(b[first]));
    return 1;
  }
  if (nonzero == 0) {
    std::fprintf(stderr, "both renders are silent: nothing was compared\n");
    return 1;
  }
  std::printf("%lld frames x %d channel(s) bit-identical, %zu samples not zero\n",
              static_cast<long long>(a_info.frames), a_info.channels, nonzero);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc == 4 && command == "compare") return Compare(argv[2], argv[3]);
  if (argc == 4 && (command == "pulse-train-input" || command == "sampler-input")) {
    const int rate = std::atoi(argv[3]);
    if (rate <= 0) return 2;
    return command == "sampler-input" ? !Write(argv[2], rate, 4, SamplerInput(rate))
                                      : !Write(argv[2], rate, 1, PulseTrainInput(rate));
  }
  std::fprintf(stderr,
               "usage: lv2_wav_tool pulse-train-input|sampler-input FILE RATE\n"
               "       lv2_wav_tool compare A B\n");
  return 2;
}
