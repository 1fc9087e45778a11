// The tests' heap counter: counts from its construction to its destruction.
#pragma once

#include "HeapCallCounter.h"

namespace ovtest {

using HeapCounter = ovhost::HeapCallCounter;

}  // namespace ovtest
