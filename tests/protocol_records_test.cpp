// The records as the host sees them: the bytes of the ModuleRecord that main
// returns, and the layout rules every target keeps.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "HostedModule.h"
#include "TestLibraries.h"

namespace {

using ovhost::HostedModule;

// Copies the value out with memcpy, so the offset needs no alignment and no typed pointer aliases
// the record. The caller must keep offset + sizeof(T) within the record.
template <class T>
uint32_t WordAt(const ModuleRecord* record, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(record) + offset, sizeof value);
  return static_cast<uint32_t>(value);
}

// The parameter is a library name, which LibraryPath turns into the path to load.
class RecordBytes : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordBytes, HoldOnlyTheTabledFields) {
  std::string error;
  auto library = ovhost::ModuleLibrary::Load(ovtest::LibraryPath(GetParam()), &error);
  ASSERT_NE(library, nullptr) << error;
  // Declared after library, so it is destroyed first, while the library it was created from is
  // still held.
  auto hosted = HostedModule::Create(library->Main());
  ASSERT_NE(hosted, nullptr);
  const ModuleRecord* record = hosted->Record();
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);

  // Compared byte by byte in memory order, which pins the endianness too: a little-endian 32-bit
  // read gives 0x4F56507B.
  EXPECT_EQ(bytes[0], 0x7B);
  EXPECT_EQ(bytes[1], 0x50);
  EXPECT_EQ(bytes[2], 0x56);
  EXPECT_EQ(bytes[3], 0x4F);
  EXPECT_EQ(record->reserved_word_40, 1);
  EXPECT_NE(record->dispatcher, nullptr);
  EXPECT_NE(record->process, nullptr);
  EXPECT_NE(record->object, nullptr);

  // Every byte outside magic, the three addresses and word 40 is zero.
  const size_t kPointer = sizeof(void*);
  struct Field {
    size_t offset;
    size_t width;
  };
  // offsetof and kPointer let the table follow the target's pointer width.
  const Field written[] = {{offsetof(ModuleRecord, magic), 4},
                           {offsetof(ModuleRecord, dispatcher), kPointer},
                           {offsetof(ModuleRecord, object), kPointer},
                           {offsetof(ModuleRecord, reserved_word_40), 4},
                           {offsetof(ModuleRecord, process), kPointer}};
  // Runs to sizeof, so any alignment padding the compiler inserts must be zero as well.
  for (size_t i = 0; i < sizeof(ModuleRecord); ++i) {
    bool in_field = false;
    // Ranges are half-open: with 4-byte pointers, a dispatcher at offset 4 covers bytes 4 to 7,
    // and byte 8 must be zero.
    for (const Field& field : written) in_field |= i >= field.offset && i < field.offset + field.width;
    if (!in_field) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
#if defined(__i386__) || defined(_M_IX86)
  // The reference target: addresses at their tabled offsets.
  EXPECT_EQ(WordAt<uint32_t>(record, 4), reinterpret_cast<uintptr_t>(record->dispatcher));
  EXPECT_EQ(WordAt<uint32_t>(record, 32), reinterpret_cast<uintptr_t>(record->object));
  EXPECT_EQ(WordAt<uint32_t>(record, 40), 1u);
  EXPECT_EQ(WordAt<uint32_t>(record, 44), reinterpret_cast<uintptr_t>(record->process));
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryLibrary, RecordBytes,
                         ::testing::Values("pulse_train", "sampler", "ov_test_module"));

TEST(RecordLayout, KeepsFieldOrderAndWidthsOnEveryTarget) {
  EXPECT_EQ(sizeof(ModuleRecord::reserved_zero_8), 12u);
  EXPECT_EQ(sizeof(ModuleRecord::reserved_zero_48), 60u);
  // Only the order is compared here, because wider pointers shift the offsets themselves.
  EXPECT_LT(offsetof(ModuleRecord, dispatcher), offsetof(ModuleRecord, reserved_zero_8));
  EXPECT_LT(offsetof(ModuleRecord, reserved_word_36), offsetof(ModuleRecord, reserved_word_40));
  EXPECT_LT(offsetof(ModuleRecord, process), offsetof(ModuleRecord, reserved_zero_48));
  EXPECT_EQ(sizeof(OvEvent::time_stamp), 4u);
  EXPECT_EQ(sizeof(OvEvent::ptrParam), sizeof(void*));
  EXPECT_EQ(sizeof(PinProperties::flags), 4u);
  // 8 bytes with 4-byte pointers, 16 with 8-byte ones.
  EXPECT_EQ(sizeof(DeferredCall), 2 * sizeof(void*));
  if (sizeof(void*) == 4) {
    // The tail array starts at 48, after process at 44, and 48 + 60 = 108.
    EXPECT_EQ(sizeof(ModuleRecord), 108u);
    EXPECT_EQ(sizeof(OvEvent), 24u);
    EXPECT_EQ(sizeof(PinProperties), 28u);
    EXPECT_EQ(sizeof(ModuleProperties), 16u);
    EXPECT_EQ(offsetof(PinProperties, flags), 24u);
    // The last pointer: 20 + 4 gives the 24 bytes above.
    EXPECT_EQ(offsetof(OvEvent, next), 20u);
  }
}

}  // namespace
