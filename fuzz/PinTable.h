// The module's pin table as the module itself describes it: read once, when
// the fuzz target starts, through GetPinProperties, as ovhost reads it. The
// models find their pins here by name, and every later answer of the module
// must be this one again, on every instance.
#pragma once

#include <string>
#include <vector>

#include "HostSession.h"
#include "ModuleLibrary.h"

namespace ovfuzz {

/** Reads the pin table of `library`'s module: every index from 0 up to the
 *  first the module declines, each queried twice over records filled with
 *  different bytes, so a field the module leaves as the host filled it is
 *  told from one it writes. Fails the run where the two answers disagree. */
void ReadPinTable(const ovhost::ModuleLibrary& library);

/** The table ReadPinTable read (the texts are owned here, for the whole run). */
const std::vector<PinDescription>& ModulePins();

/** The index of the pin named `name`; fails the run if the module has none. */
int PinIndex(const char* name);

}  // namespace ovfuzz
