// The heap counter sees a module library's own heap calls on every target,
// so the tests that expect none from Process cannot pass by being blind.
// The library is driven bare (no host callback, no host layer) so that every
// counted call is one the library made.
#include <gtest/gtest.h>

#include "HeapCounter.h"
#include "TestLibraries.h"

namespace {

TEST(HeapCounter, SeesTheLibrariesAllocationsAndReleases) {
  for (const ovhost::ModuleLibrary* library :
       {&ovtest::TestModuleLibrary(), &ovtest::PulseTrainLibrary(), &ovtest::SamplerLibrary()}) {
    SCOPED_TRACE(library->Path());
    ModuleRecord* record = nullptr;
    {
      ovtest::HeapCounter heap;
      record = library->Main()(nullptr);  // the module object
      ASSERT_NE(record, nullptr);
      record->dispatcher(record, kDispatchOpen, 0, 0, nullptr, 0.0f);  // and its pins
      EXPECT_GE(heap.Allocations(), 2u);
    }
    {
      ovtest::HeapCounter heap;
      EXPECT_EQ(record->dispatcher(record, kDispatchClose, 0, 0, nullptr, 0.0f), 1);
      EXPECT_GE(heap.Deallocations(), 2u);
    }
  }
}

}  // namespace
