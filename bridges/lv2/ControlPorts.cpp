#include "ControlPorts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovlv2 {

namespace {

int32_t BitsOf(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

ControlPorts::ControlPorts(const PluginDescription& description, const std::vector<void*>& ports)
    : m_description(description), m_ports(ports) {
  for (const PortDescription& port : description.ports) {
    if (port.pin >= 0 && port.index == port.pin && port.IsPinControl())
      m_pin_controls.push_back(PinControl{static_cast<size_t>(port.index), port.default_value, 0});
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
      if (std::isnan(reading)) return static_cast<int32_t>(port.default_value);
      if (port.toggled) return reading > 0.0f ? 1 : 0;
      // The nearest item; a host outside the port's range gets the end item.
      const float last = static_cast<float>(port.items.size() - 1);
      return static_cast<int32_t>(std::nearbyint(std::clamp(reading, 0.0f, last)));
    }
    case PortKind::kToggle:
      return reading > 0.0f ? 1 : 0;
    default:
      // The module takes every float value, so the host's value goes in as it is.
      return BitsOf(reading);
  }
}

double ControlPorts::KnobVolts(int pin) const {
  const int knob = m_description.knob_of_pin[static_cast<size_t>(pin)];
  if (knob < 0) return 0.0;
  const PortDescription& port = m_description.ports[static_cast<size_t>(knob)];
  const float reading = Reading(port);
  return std::isfinite(reading) ? reading : port.default_value;
}

float ControlPorts::SwitchLevel(int pin) const {
  const int toggle = m_description.switch_of_pin[static_cast<size_t>(pin)];
  if (toggle < 0) return 0.0f;
  const float* connected = static_cast<const float*>(m_ports[static_cast<size_t>(toggle)]);
  return connected != nullptr && *connected > 0.0f ? 1.0f : 0.0f;
}

}  // namespace ovlv2
