// The plug-in's control ports as the module sees them: the PinUpdate value a
// pin control's reading stands for, whether any pin control reads otherwise
// than at the last look (one comparison of bits a port, so a run whose
// controls stand costs next to nothing), and the level a knob and a switch
// add to their audio input's signal.
#pragma once

#include <cmath>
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
  double KnobVolts(int pin) const {
    const LevelControls& controls = m_level_controls[static_cast<size_t>(pin)];
    if (controls.knob < 0) return 0.0;
    const float* connected = static_cast<const float*>(m_ports[static_cast<size_t>(controls.knob)]);
    const float reading = connected != nullptr ? *connected : controls.knob_default;
    return std::isfinite(reading) ? reading : controls.knob_default;
  }
  /** 1 while the switch of audio input `pin` is on, else 0. */
  float SwitchLevel(int pin) const {
    const int toggle = m_level_controls[static_cast<size_t>(pin)].toggle;
    if (toggle < 0) return 0.0f;
    const float* connected = static_cast<const float*>(m_ports[static_cast<size_t>(toggle)]);
    return connected != nullptr && *connected > 0.0f ? 1.0f : 0.0f;
  }

 private:
  float Reading(const PortDescription& port) const;

  const std::vector<void*>& m_ports;     // the host's buffers, by port index
  /** A port that is a PinUpdate of its pin, as Moved() looks at it. */
  struct PinControl {
    size_t port;
    float default_value;   // read while the host leaves the port unconnected
    uint32_t last_reading;  // the reading's bits at the last look
  };
  std::vector<PinControl> m_pin_controls;
  bool m_looked = false;                  // Moved() has looked once
  /** The ports that add a level to a pin, found once: run() reads them on
   *  every piece. */
  struct LevelControls {
    int knob = -1;              // the knob's port, -1 for none
    float knob_default = 0.0f;  // its reading while unconnected or not finite
    int toggle = -1;            // the switch's port, -1 for none
  };
  std::vector<LevelControls> m_level_controls;  // by pin
};

}  // namespace ovlv2
