#include "OVPin.h"

#include <cstring>

#include "OVModule_base.h"

void OVPin::Init(OVModule_base* module, int index, int datatype, void* variable) {
  m_module = module;
  m_index = index;
  m_datatype = datatype;
  m_variable = variable;
  m_status = kPinStatic;
}

void OVPin::OnUpdate(int status, int value) {
  m_status = status;
  switch (m_datatype) {
    case kPinEnum: {
      // One 16-bit store: the variable's upper bytes keep what they held.
      const uint16_t low = static_cast<uint16_t>(value);
      std::memcpy(m_variable, &low, sizeof low);
      break;
    }
    case kPinHostManaged:
      m_module->CallHost(kHostForwardPinValue, m_index, value, nullptr, 0.0f);
      break;
    case kPinBool: {
      const uint8_t flag = value != 0 ? 1 : 0;
      std::memcpy(m_variable, &flag, sizeof flag);
      break;
    }
    case kPinFloat:
      // The host sends the float's bit pattern; no conversion takes place.
      std::memcpy(m_variable, &value, sizeof value);
      break;
    default:  // Audio and unknown datatypes: the status is all that changes
      break;
  }
  m_module->OnPinStatusChange(this);
  if (status == kPinOneOff) m_status = kPinStatic;
}

void OVPin::TransmitStatus(uint32_t time, int status) {
  // The time travels in the pointer-sized argument.
  m_module->CallHost(kHostReportPinStatus, m_index, status,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(time)), 0.0f);
}
