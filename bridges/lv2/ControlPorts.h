// The plug-in's control ports as the module sees them: the PinUpdate value a
// pin control's reading stands for, whether any pin control reads otherwise
// than at the last look (one comparison of bits a port, so a run whose
// controls stand costs next to nothing), and the level a knob and a switch
// add to their audio input's signal.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "PluginDescription.h"

namespace ovlv2 {

class ControlPorts {
 public:
  /** `ports` is the instance's table of the host's port buffers. */
  ControlPorts(const PluginDescription& description, const std::vector<void*>& ports);

  /** The PinUpdate value the pin control `port` reads. */
  int32_t Value(const PortDescription& port) const;
  /** True when a pin control reads other bits than at the last call (a port
   *  connected elsewhere included); the first call answers true. */
  bool Moved() {
    bool moved = !m_looked;
    m_looked = true;
    for (PinControl& control : m_pin_controls) {
      const float* connected = static_cast<const float*>(m_ports[control.port]);
      const float reading = connected != nullptr ? *connected : control.default_value;
      uint32_t bits;
      std::memcpy(&bits, &reading, sizeof bits);
      moved |= bits != control.last_reading;
      control.last_reading = bits;
    }
    return moved;
  }
  /** The next Moved() answers true. */
  void Forget() { m_looked = false; }
  /** The volts the knob of audio input `pin` reads, 0 without a knob; a
   *  reading that is no finite number counts as the knob's default. */
  double KnobVolts(int pin) const;
  /** 1 while the switch of audio input `pin` is on, else 0. */
  float SwitchLevel(int pin) const;

 private:
  float Reading(const PortDescription& port) const;

  const PluginDescription& m_description;
  const std::vector<void*>& m_ports;     // the host's buffers, by port index
  /** A port that is a PinUpdate of its pin, as Moved() looks at it. */
  struct PinControl {
    size_t port;
    float default_value;   // read while the host leaves the port unconnected
    uint32_t last_reading;  // the reading's bits at the last look
  };
  std::vector<PinControl> m_pin_controls;
  bool m_looked = false;                  // Moved() has looked once
};

}  // namespace ovlv2
