// Reads the framework test module's requests back as a readable trace:
// "A(0,10)@1000" for a routine call (offset, frames, clock), "pin 6 status 1"
// for a notification, "data 5 value 9 @1010" for a data event.
#pragma once

#include <string>
#include <vector>

#include "HostedModule.h"

namespace ovtest {

std::vector<std::string> TestModuleTrace(const ovhost::HostedModule& hosted);

}  // namespace ovtest
