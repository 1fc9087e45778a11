// A host session played from the fuzzer's bytes against one module library,
// with a model of what the host has told the module so far, and checks after
// every call: the dispatcher's answers, the property records, every request
// the module makes, every buffer sample it may and may not write.
//
// The session keeps the host's obligations (Open before events and blocks,
// events not before the clock, blocks of at least one frame inside the
// buffers), so any failed check or sanitizer report is a fault of the module.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"

namespace ovfuzz {

/** Reports a finding on standard error and aborts, so libFuzzer keeps the input. */
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

/** What GetPinProperties must write for one pin; null texts are left untouched.
 *  The models take these from the module's own table (PinTable.h). */
struct PinDescription {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* default_value;
  const char* datatype_extra;
  bool writes_flags;  // `flags` written, else the caller's value kept
  int32_t flags;      // what it writes there
};

struct ModuleDescription {
  const char* name;
  const char* id;
  const char* about_start;  // the about text's first line, with its "\n"
  bool writes_flags;
  std::vector<PinDescription> pins;
};

/** One request the module must make through its HostCallback (opt is always 0.0). */
struct ExpectedRequest {
  int code;
  int index;
  int value;
  uintptr_t ptr;
};
using Requests = std::vector<ExpectedRequest>;

class Session;

/** What one module does with what the host tells it, as far as it can be
 *  checked from outside. One model serves one instance at a time. */
class ModuleModel {
 public:
  virtual ~ModuleModel() = default;
  virtual const ModuleDescription& Description() const = 0;
  /** A new instance was created by `main`. */
  virtual void Created(Session& session) = 0;
  /** Open returned; the framework's own requests are already expected. */
  virtual void Opened(Session& session, Requests& expected) = 0;
  /** Pin `pin` took an update at the session's clock; its status is set. */
  virtual void Notified(Session& session, int pin, Requests& expected) = 0;
  /** The routine ran over frames [offset, offset + frames) at the session's
   *  clock: check every output sample of the span against the inputs. */
  virtual void Span(Session& session, int offset, int frames, Requests& expected) = 0;
};

class Session {
 public:
  // The host's buffers: a few storages the audio pins are bound to. Pins may
  // share one (the host processes in place); blocks lie anywhere inside.
  static constexpr int kStorages = 6;
  static constexpr int kMaxFrames = 4096;
  static constexpr int kMaxOffset = 4096;
  static constexpr int kStorageFrames = kMaxOffset + kMaxFrames;
  using Storage = std::array<float, kStorageFrames>;

  Session(const ovhost::ModuleLibrary& library, ModuleModel& model);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /** Plays the whole input, then closes the instance. */
  void Run(FuzzInput& input);

  // What the models read while checking.
  uint32_t Clock() const { return m_clock; }
  int BlockSize() const { return m_block_size; }
  bool QueueEmpty() const { return m_queue.empty(); }
  int Status(int pin) const { return m_statuses[static_cast<size_t>(pin)]; }
  /** The module variable of a declared pin, as the host's updates have set it. */
  uint32_t Variable(int pin) const { return m_variables[static_cast<size_t>(pin)]; }
  void SetVariable(int pin, uint32_t bits) { m_variables[static_cast<size_t>(pin)] = bits; }
  bool HasCallback() const { return m_options.provide_callback; }
  /** A pin's buffer as it was before the block and as the module left it. */
  const float* Before(int pin) const;
  const float* After(int pin) const;

 private:
  struct QueuedEvent {
    OvEvent event;
    uint32_t deferred_id;  // for a DeferredCall with a record: what its callback reports
  };

  void Create(FuzzInput& input);
  void CloseInstance();
  int Dispatch(int opcode, int index, int value, void* ptr, float opt);
  void ExpectRequests(const Requests& expected, const char* call);

  void Open();
  void AddEvent(FuzzInput& input);
  void ProcessBlock(FuzzInput& input);
  void HandleEvent(const QueuedEvent& queued, Requests& expected);
  /** Fails unless samples [begin, end) of a storage are as before the block. */
  void CheckUnchanged(size_t storage, int begin, int end) const;
  void Resume(FuzzInput& input);
  void QueryPin(FuzzInput& input);
  void QueryModule(FuzzInput& input);
  void OtherCodes(FuzzInput& input);
  void Fill(FuzzInput& input);
  void Bind(FuzzInput& input);
  void SetHostEnvironment(FuzzInput& input);

  const ovhost::ModuleLibrary& m_library;
  ModuleModel& m_model;
  const ModuleDescription& m_description;
  ovhost::HostedModule::Options m_options;
  std::unique_ptr<ovhost::HostedModule> m_hosted;

  // The model of the instance.
  bool m_opened = false;
  uint32_t m_clock = 0;               // the module's sample clock
  int m_block_size = 1024;            // as last set
  int m_pin_count = 0;                // pins Open created
  std::vector<int> m_statuses;        // per pin
  std::vector<uint32_t> m_variables;  // per declared pin, the bits its variable holds
  std::vector<QueuedEvent> m_queue;   // in the order the module must apply them
  uint32_t m_next_deferred_id = 1;
  std::vector<uint32_t> m_deferred_expected;  // ids whose callbacks must have run, in order

  // The host's side.
  std::vector<Storage> m_storages;  // current content
  std::vector<Storage> m_before;    // content before the last block
  std::vector<int> m_binding;       // storage of each audio pin
  unsigned m_host_mxcsr;            // the host thread's SSE control word during calls
};

}  // namespace ovfuzz
