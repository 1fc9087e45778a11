/*
 * Finds once which ports matter to which pin, then translates a port's current reading into the
 * integer a PinUpdate carries. The constructor fills the tables that Moved(), KnobVolts() and
 * SwitchLevel() walk in the header, and Value() does the translation by port kind.
 */
#include "ControlPorts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovlv2 {

namespace {

// An integer pin value carries a float as its bit pattern, so 1.0f travels as 0x3F800000, not as
// 1.
int32_t BitsOf(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

// `ports` is held by reference, so buffers connected later are seen; the vector must outlive this
// object.
ControlPorts::ControlPorts(const PluginDescription& description, const std::vector<void*>& ports)
    : m_ports(ports) {
  for (const PortDescription& port : description.ports) {
    if (port.pin >= 0 && port.index == port.pin && port.IsPinControl())
      m_pin_controls.push_back(PinControl{static_cast<size_t>(port.index), port.default_value, 0});
  }
  m_level_controls.resize(static_cast<size_t>(description.pin_count));
  for (size_t pin = 0; pin < m_level_controls.size(); ++pin) {
    LevelControls& controls = m_level_controls[pin];
    // A pin beyond the end of the table keeps -1, which means no knob.
    if (pin < description.knob_of_pin.size()) controls.knob = description.knob_of_pin[pin];
    if (controls.knob >= 0)
      controls.knob_default = description.ports[static_cast<size_t>(controls.knob)].default_value;
    if (pin < description.switch_of_pin.size()) controls.toggle = description.switch_of_pin[pin];
  }
}

float ControlPorts::Reading(const PortDescription& port) const {
  const float* connected = static_cast<const float*>(m_ports[static_cast<size_t>(port.index)]);
  return connected != nullptr ? *connected : port.default_value;
}

int32_t ControlPorts::Value(const PortDescription& port) const {
  const float reading = Reading(port);
  switch (port.kind) {
    case PortKind::kEnum: {
      // NaN would pass through the clamp, and converting it to an integer is undefined.
      if (std::isnan(reading)) return static_cast<int32_t>(port.default_value);
      if (port.toggled) return reading > 0.0f ? 1 : 0;
      // The nearest item; a host outside the port's range gets the end item.
      const float last = static_cast<float>(port.items.size() - 1);
      // With four items, 7.2 is clamped to 3 and 1.6 rounds to 2.
      return static_cast<int32_t>(std::nearbyint(std::clamp(reading, 0.0f, last)));
    }
    case PortKind::kToggle:
      return reading > 0.0f ? 1 : 0;
    default:
      // The module takes every float value, so the host's value goes in as it is.
      return BitsOf(reading);
  }
}

}  // namespace ovlv2
