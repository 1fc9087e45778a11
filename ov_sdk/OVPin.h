/** @file
 * One pin of a module instance as the host sees it: it links the host's pin
 * updates with the module variable the pin drives, tells the module about each
 * update, and reports the status of output pins to the host.
 */
#pragma once

#include <cstdint>

class OVModule_base;

/** One pin of a module instance. Open creates and binds every pin; modules
 *  reach them through OVModule_base::GetPin and read m_status and m_index. */
class OVPin {
 public:
  // Pins live in one array made by Open; default construction leaves the
  // members to Init, which Open calls for every pin.
  OVPin() = default;
  virtual ~OVPin() = default;
  OVPin(const OVPin&) = delete;
  OVPin& operator=(const OVPin&) = delete;

  /** Binds the pin; called once per pin by Open. Status starts Static. */
  void Init(OVModule_base* module, int index, int datatype, void* variable);

  /** Applies one PinUpdate: status, stored value by datatype, the module's
   *  notification, then a OneOff status falls back to Static. Only
   *  HandleEvent calls it, so variables never change while a routine runs. */
  void OnUpdate(int status, int value);

  /** Reports `status` for this pin as of sample time `time`; m_status stays. */
  void TransmitStatus(uint32_t time, int status);

  void* m_variable;          ///< where updates are stored; the module owns it
  OVModule_base* m_module;   ///< the owning module
  int32_t m_index;           ///< position in the pin array and index towards the host
  int32_t m_status;          ///< #PinStatus of the last update; Static after Init
  int32_t m_datatype;        ///< #PinDatatype: selects how updates are stored
};
