/*
 * Turns the messages of a companion process into a module description, rendered blocks and check
 * outcomes. Describing and checking each use a companion for one job and then wait for its end,
 * while a render instance owns its companion from the description to Close. A render must call
 * Start before it touches a buffer or sends a block, and Close last, since Close waits for the
 * process to end. Protocol errors and an early end become a UsageError for a description or a
 * render, but a failed outcome for a running check.
 */
#include "CompanionModule.h"

#include <chrono>
#include <cmath>

#include "CompanionProcess.h"
#include "UsageError.h"

namespace ovtool {

namespace {

/** What the companion says went wrong with the pipe, as a usage error that
 *  names the companion. */
[[noreturn]] void Fail(const CompanionProcess& companion, const std::exception& error) {
  throw UsageError(companion.Name() + ": " + error.what());
}

ModuleDescription ReadDescriptionMessage(CompanionProcess& companion) {
  const Message message = companion.Expect(MessageTag::kDescription);
  PayloadReader in = message.Reader();
  ModuleDescription module = ReadDescription(in);
  in.Finish();
  return module;
}

// Takes the reader by reference and leaves it just past the requests, so the caller can go on
// reading what follows them in the same payload.
void LogRequests(PayloadReader& in, RequestLog& log) {
  for (const ovhost::HostRequest& request : ReadRequests(in)) log.Add(request);
}

/** A render instance in a companion. The host's buffers live here; a block
 *  sends the audio inputs' frames and brings back the audio outputs'. */
class CompanionInstance : public RenderInstance {
 public:
  CompanionInstance(std::unique_ptr<CompanionProcess> companion, ModuleDescription module)
      : m_companion(std::move(companion)), m_module(std::move(module)) {}

  void Start(float sample_rate, int block, RequestLog& log) override {
    Guarded([&] {
      // One zeroed buffer of `block` floats for each pin, audio or not, so a pin's index is also
      // its subscript. Pointers from Buffer are good only until the next Start, and a block may
      // not have more frames than `block`.
      m_buffers.assign(m_module.pins.size(), std::vector<float>(static_cast<size_t>(block), 0.0f));
      m_companion->Send(MessageTag::kStart, PayloadWriter().F32(sample_rate).I32(block));
      const Message message = m_companion->Expect(MessageTag::kStarted);
      PayloadReader in = message.Reader();
      LogRequests(in, log);
      in.Finish();
    });
  }

  void UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) override {
    // No answer is awaited, so a companion that has ended may show only in a later call.
    Guarded([&] {
      m_companion->Send(MessageTag::kUpdate,
                        PayloadWriter().U32(time).I32(pin).I32(status).I32(value));
    });
  }

  float* Buffer(int pin) override { return m_buffers[static_cast<size_t>(pin)].data(); }

  double Process(int frames, RequestLog& log) override {
    double seconds = 0.0;
    Guarded([&] {
      PayloadWriter out;
      out.I32(frames);
      // The payload holds the frame count, then the inputs' samples back to back in pin order with
      // no pin numbers, so that order is part of the protocol.
      for (const PinDescription& pin : m_module.pins) {
        if (pin.IsAudioInput()) out.Floats(Buffer(pin.index), frames);
      }
      m_companion->Send(MessageTag::kProcess, out);
      const Message message = m_companion->Expect(MessageTag::kProcessed);
      PayloadReader in = message.Reader();
      seconds = in.F64();
      // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
      if (!(seconds >= 0.0 && seconds < 1e6)) {
        throw ProtocolError("a block's process time out of range");
      }
      // The answer is read in the order it was packed: time, requests, then the outputs' samples
      // in pin order.
      LogRequests(in, log);
      for (const PinDescription& pin : m_module.pins) {
        if (pin.IsAudioOutput()) in.Floats(Buffer(pin.index), frames);
      }
      in.Finish();
    });
    return seconds;
  }

  void Close(RequestLog& log) override {
    Guarded([&] {
      m_companion->Send(MessageTag::kClose);
      const Message message = m_companion->Expect(MessageTag::kClosed);
      PayloadReader in = message.Reader();
      LogRequests(in, log);
      in.Finish();
      // Wait closes the pipe to the companion and returns "" for exit status 0. Exit status 3
      // gives "it ended with exit status 3 after Close", which Guarded prefixes with the
      // companion's name.
      const std::string how = m_companion->Wait();
      if (!how.empty()) throw ProtocolError("it ended with " + how + " after Close");
    });
  }

 private:
  // Runs one exchange with the companion. A UsageError passes through as it is; a ProtocolError
  // gains the companion's name, while the text of CompanionEnded already says who ended.
  template <typename Step>
  void Guarded(Step step) {
    try {
      step();
    } catch (const UsageError&) {
      throw;
    } catch (const ProtocolError& error) {
      Fail(*m_companion, error);
    } catch (const CompanionEnded& ended) {
      throw UsageError(std::string(ended.what()) + "; no output written");
    }
  }

  std::unique_ptr<CompanionProcess> m_companion;
  ModuleDescription m_module;                 // as the companion read it
  std::vector<std::vector<float>> m_buffers;  // the host's buffer of each pin
};

}  // namespace

ModuleDescription DescribeInCompanion(LibraryKind kind, const std::string& path) {
  CompanionProcess companion(kind, {"describe", path});
  try {
    ModuleDescription module = ReadDescriptionMessage(companion);
    companion.Wait();
    return module;
  } catch (const ProtocolError& error) {
    Fail(companion, error);
  } catch (const CompanionEnded& ended) {
    throw UsageError(ended.what());
  }
}

std::unique_ptr<RenderInstance> CompanionRenderInstance(LibraryKind kind, const std::string& path,
                                                        ModuleDescription* module) {
  auto companion =
      std::make_unique<CompanionProcess>(kind, std::vector<std::string>{"render", path});
  // If this throws, the unique_ptr destroys the companion, whose destructor kills a process still
  // running.
  try {
    *module = ReadDescriptionMessage(*companion);
  } catch (const ProtocolError& error) {
    Fail(*companion, error);
  } catch (const CompanionEnded& ended) {
    throw UsageError(ended.what());
  }
  return std::make_unique<CompanionInstance>(std::move(companion), *module);
}

CheckOutcome RunCheckInCompanion(LibraryKind kind, const std::string& path, const std::string& name,
                                 uint64_t seed, int runs, int timeout_seconds) {
  // The time allowed counts from the companion's Hello, so wine's start-up
  // is not the check's. Each call into the module has its own, shorter limit.
  CompanionProcess companion(kind,
                             {"check", path, name, std::to_string(seed), std::to_string(runs)});
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  std::string stage;
  // Holds `stage` by reference, so a message names the stage of the latest Note, or none before
  // the first.
  const auto during = [&stage] { return stage.empty() ? std::string() : " during " + stage; };
  try {
    while (true) {
      // Worked out anew for each message, so Notes do not extend the time: with 10 s allowed and a
      // Note after 4 s, the next Receive gets about 6000 ms.
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // Must come before Receive, which takes a negative timeout as a request for its own default
      // wait.
      if (left <= 0) {
        companion.Kill();
        return {false, "did not finish within " + std::to_string(timeout_seconds) + " s" + during()};
      }
      const Message message = companion.Receive(left);
      PayloadReader in = message.Reader();
      if (message.tag == MessageTag::kNote) {
        stage = in.Text();
        in.Finish();
      } else if (message.tag == MessageTag::kOutcome) {
        const uint32_t passed = in.U32();
        if (passed > 1) throw ProtocolError("an outcome neither passed nor failed");
        CheckOutcome outcome{passed == 1, in.Text()};
        in.Finish();
        // The verdict is the report; what the companion does after it (its
        // end) cannot turn a failure into a pass, only a pass into a failure.
        const std::string how = companion.Wait();
        if (!how.empty()) return {false, "the companion ended with " + how + " after its report"};
        return outcome;
      } else {
        throw ProtocolError("a " + TagName(static_cast<uint32_t>(message.tag)) +
                            " message during a check");
      }
    }
  } catch (const CompanionEnded& ended) {
    // A single call that overran its own limit sets timed_out as well, so the clock is asked too;
    // before the deadline such a call keeps its own message.
    if (ended.timed_out && Clock::now() >= deadline) {
      return {false, "did not finish within " + std::to_string(timeout_seconds) + " s" + during()};
    }
    return {false, ended.what() + during()};
  } catch (const ProtocolError& error) {
    companion.Kill();
    return {false, companion.Name() + ": " + error.what()};
  }
}

}  // namespace ovtool
