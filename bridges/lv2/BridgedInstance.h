// One module instance behind an LV2 plug-in instance: the bridge is its host.
// It creates the module through `main`, gives it the sample rate and block
// size, opens it on the first activation and resumes it on every later one,
// and on every run binds the host's port buffers to the module's audio pins,
// turns changed control ports into PinUpdate events at the block's start, and
// calls the process entry, in pieces no longer than the block size. It keeps
// the sample clock the module asks for.
//
// Everything run() needs is claimed by Create: run() itself allocates
// nothing, takes no lock and does no I/O on the bridge's side.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ModuleLibrary.h"
#include "OvProtocol.h"
#include "PluginDescription.h"

namespace ovlv2 {

/** A module library loaded from a bundle, with its description. */
struct BridgedLibrary {
  std::unique_ptr<ovhost::ModuleLibrary> library;
  PluginDescription description;
};

class BridgedInstance {
 public:
  /** The block size when the host states no bufsz:maxBlockLength. */
  static constexpr int kDefaultBlockSize = 4096;
  /** Longer blocks the host states are cut to this many frames. */
  static constexpr int kLongestBlock = 1 << 16;

  /** Null when the module gives no record or the bridge holds as many
   *  instances as it can answer. */
  static std::unique_ptr<BridgedInstance> Create(const BridgedLibrary& library, double sample_rate,
                                                 int block_size);
  /** Closes the module, opened or not. */
  ~BridgedInstance();
  BridgedInstance(const BridgedInstance&) = delete;
  BridgedInstance& operator=(const BridgedInstance&) = delete;

  void ConnectPort(uint32_t port, void* data);
  /** Open the first time, Resume every later time. */
  void Activate();
  void Run(uint32_t frames);

  int BlockSize() const { return m_block_size; }

 private:
  BridgedInstance(const PluginDescription& description, int block_size);
  static int HostCallbackEntry(ModuleRecord* record, int code, int index, int value, void* ptr,
                               float opt);
  int Answer(int code) const;
  int Dispatch(int opcode, int value = 0, void* ptr = nullptr, float opt = 0.0f);
  /** The PinUpdate value a control port's reading stands for. */
  int32_t ControlValue(const PortDescription& port) const;
  void QueueUpdates();
  void RunPiece(uint32_t offset, int frames);
  bool AliasesAnInput(const float* output, int frames, uint32_t offset) const;

  const PluginDescription& m_description;  // the plug-in's ports; its bundle outlives the instance
  ModuleRecord* m_record = nullptr;        // the module's record; null once closed
  const int m_block_size;                  // the longest piece handed to the process entry
  uint32_t m_clock = 0;                    // the time of the next frame the module will process
  bool m_opened = false;                   // Open was sent; later activations send Resume
  bool m_send_every_pin = false;           // the next run starts with an update for every input
  std::vector<void*> m_variables;          // each pin's variable, from GetPinProperties
  std::vector<void*> m_ports;              // each port's buffer as the host connected it
  std::vector<float*> m_bound;             // each audio pin's buffer in the current piece
  std::vector<int32_t> m_sent;             // each control port's value as last sent
  std::vector<float> m_silence;            // read by audio inputs the host left unconnected
  std::vector<std::vector<float>> m_scratch;  // per audio output: written when the host's
                                              // buffer is missing or shared with an input
};

}  // namespace ovlv2
