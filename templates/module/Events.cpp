// @MODULE_TITLE@: events and statuses.
//
// A pin change arrives as an event stamped with its sample time; the
// framework applies it between the span that ends there and the next one,
// and calls OnPinStatusChange.
#include "Module.h"

/** The routine first, then the base class: it takes the host's clock and
 *  creates the pins. */
void Module::Open() {
  SetSubProcess(&Module::SubProcess);
  OVModule_base::Open();
}

/** The output changes as the input does: it reports the input's status, as
 *  of the change's sample time. */
void Module::OnPinStatusChange(OVPin*) {
  GetPin(kSignalOut)->TransmitStatus(SampleClock(), GetPin(kSignalIn)->m_status);
}
