// The take kept with the host's session through LV2's state extension. The
// frames go into a file of the session (state:makePath, named in the state
// through state:mapPath) as 32-bit floats in the machine's byte order, or,
// when the host offers no file, into the state itself as a chunk; beside
// them the take's length in frames and the length setting it was made at.
// The settings are the host's control ports, which it keeps itself.
#pragma once

#include <lv2/state/state.h>

#include "BridgedInstance.h"

namespace ovlv2 {

/** The state interface the bridge hands out when the bundle declares a take. */
const LV2_State_Interface* TakeStateInterface();

}  // namespace ovlv2
