// The module's definition towards the host: pins, properties, the mirror of
// the input's status on the output, and the sleep countdown.
#include "Module.h"

#include <climits>

Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback),
      m_input(nullptr),
      m_prev_sample(0.0f),
      m_output(nullptr),
      m_mode(0),
      m_sleep_countdown(0),
      // Chosen here, once per instance, so the audio thread never probes the processor.
      m_span_kernels(pulse_train::FastestSpanKernels()) {}

Module::~Module() = default;

/** Open: from here on SubProcess renders every span; the previous sample and
 *  the mode keep what they held. */
void Module::Open() {
  SetSubProcess(&Module::SubProcess);
  OVModule_base::Open();
}

/** Called after any pin's update, "Mode" included: the output always shows the
 *  input's status, reported before the routine is chosen. A non-streaming
 *  input (re-)arms a full block of countdown. */
void Module::OnPinStatusChange(OVPin*) {
  const int input_status = GetPin(0)->m_status;
  GetPin(2)->TransmitStatus(SampleClock(), input_status);
  if (input_status >= kPinStreaming) {
    SetSubProcess(&Module::SubProcess);
  } else {
    m_sleep_countdown = BlockSize();
    SetSubProcess(&Module::SubProcessStatic);
  }
}

/** The host may keep rendering a module that asked to sleep, so the span is
 *  always rendered first. A span that ends at a queued event never asks: the
 *  event is still queued while the span runs, and it may wake the input. */
void Module::SubProcessStatic(int bufferOffset, int sampleFrames) {
  SubProcess(bufferOffset, sampleFrames);
  // Held at the smallest value rather than wrapping: a host that never acts on
  // the requests must keep getting them.
  const int64_t left = static_cast<int64_t>(m_sleep_countdown) - sampleFrames;
  m_sleep_countdown = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
  if (m_sleep_countdown > 0) return;
  if (!QueueEmpty()) return;
  CallHost(kHostRequestSleep, 0, 0, nullptr, 0.0f);
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  // `flags` stays as the host filled it.
  properties->name = "Signal to Pulse Train";
  properties->id = "wexlor Signal to Pulse Train";
  properties->about =
      "Signal to Pulse Train V1.1\n"
      "A pulse at every zero crossing of the input.\n"
      "Written by the wexlor module team.";
  return true;
}

/** Writes only the fields each pin uses: no pin writes `flags`, and the audio
 *  pins leave `datatypeExtra` as the host filled it. */
bool Module::GetPinProperties(int index, PinProperties* properties) {
  switch (index) {
    case 0:
      properties->name = "Signal In";
      properties->variable = &m_input;
      properties->direction = kPinIn;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    case 1:
      properties->name = "Mode";
      properties->variable = &m_mode;
      properties->direction = kPinIn;
      properties->datatype = kPinEnum;
      properties->defaultValue = "0";
      properties->datatypeExtra = "Pos|Pos,Pos Only,Pos|Neg";
      return true;
    case 2:
      properties->name = "   Pulse Train Out";
      properties->variable = &m_output;
      properties->direction = kPinOut;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    default:
      return false;
  }
}
