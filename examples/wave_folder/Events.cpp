// Wave Folder, chapter 4: events and statuses.
//
// The host sends every pin change as an event stamped with the sample time
// at which it takes effect. The framework queues it and, inside the block
// that contains that time, ends the span there, stores the new value in the
// pin's variable and calls OnPinStatusChange; the next span renders with the
// new value. This is where a module reports its outputs' statuses and picks
// the routine for what follows.
#include <algorithm>

#include "Module.h"

/** Open: the routine for the pins' defaults, then the base class, which takes
 *  the sample clock from the host and creates the pins. */
void Module::Open() {
  SetSubProcess(&Module::SubProcessFold);
  OVModule_base::Open();
}

/** Called by the pin that has just taken an update, at the update's sample
 *  time (SampleClock()), for whichever pin changed.
 *
 *  The output's status goes to the host. "Signal Out" changes when any input
 *  does, so it reports the largest of their statuses; while the output is
 *  muted, the signal's own does not count. An update with status OneOff
 *  reads OneOff only during this call, so a new drive on a held signal
 *  reports OneOff once, and the output is Static again at the next report.
 *
 *  The routine for the spans that follow is chosen by drive and shape: the
 *  decision is taken once per change, never per sample. */
void Module::OnPinStatusChange(OVPin*) {
  const bool muted = m_drive == 0.0f;
  int status = std::max(GetPin(kDrive)->m_status, GetPin(kShape)->m_status);
  if (!muted) status = std::max(status, GetPin(kSignalIn)->m_status);
  GetPin(kSignalOut)->TransmitStatus(SampleClock(), status);

  if (muted) {
    SetSubProcess(&Module::SubProcessSilent);
  } else if (m_shape == kWrap) {
    SetSubProcess(&Module::SubProcessWrap);
  } else {  // "Fold", and any value past the item list
    SetSubProcess(&Module::SubProcessFold);
  }
}
