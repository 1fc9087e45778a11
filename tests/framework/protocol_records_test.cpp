// The records as the host sees them: bytes at fixed offsets. A host declares
// its own structs, so the libraries are held to the layout table written out
// as numbers here, never to this build's declarations: the bytes of the
// ModuleRecord that main returns, the property records the library fills,
// and the event and deferred-call records it reads.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "TestLibraries.h"
#include "TestModuleTrace.h"
#include "test_module/TestModuleProtocol.h"

namespace {

using ovhost::HostedModule;

struct Field {
  size_t offset;
  size_t width;
};

// The layout table of one target. On 32-bit x86 (Linux and Windows alike) it
// is the protocol's own: 4-byte integers and addresses, no gaps. On 64-bit
// targets the same fields keep their order and integer widths, addresses are
// 8 bytes and take their natural alignment.
struct LayoutTable {
  // ModuleRecord
  size_t record_size;
  Field magic, dispatcher, object, word_40, process;
  // ModuleProperties
  size_t module_properties_size;
  Field module_name, module_id, module_about, module_flags;
  // PinProperties
  size_t pin_properties_size;
  Field pin_variable, pin_direction, pin_datatype, pin_name, pin_default, pin_extra, pin_flags;
  // OvEvent
  size_t event_size;
  Field time_stamp, event_type, int_param, int_param2, ptr_param, next;
  // DeferredCall
  size_t deferred_call_size;
  Field user_data, callback;
};

// One line per record, in the order of LayoutTable.
// clang-format off
constexpr LayoutTable k32BitTable = {
    108, {0, 4}, {4, 4}, {32, 4}, {40, 4}, {44, 4},
    16, {0, 4}, {4, 4}, {8, 4}, {12, 4},
    28, {0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4},
    24, {0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4},
    8, {0, 4}, {4, 4}};

constexpr LayoutTable k64BitTable = {
    128, {0, 4}, {8, 8}, {40, 8}, {52, 4}, {56, 8},
    32, {0, 8}, {8, 8}, {16, 8}, {24, 4},
    48, {0, 8}, {8, 4}, {12, 4}, {16, 8}, {24, 8}, {32, 8}, {40, 4},
    32, {0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 8}, {24, 8},
    16, {0, 8}, {8, 8}};
// clang-format on

const LayoutTable& Table() { return sizeof(void*) == 4 ? k32BitTable : k64BitTable; }

// What the host puts in memory the module must not write, and how many bytes
// past a record must stay so.
constexpr unsigned char kUntouched = 0xA5;
constexpr size_t kGuard = 32;

uint64_t Unsigned(const unsigned char* bytes, Field field) {
  uint64_t value = 0;  // little-endian, as every target of the protocol
  for (size_t i = field.width; i-- > 0;) value = value << 8 | bytes[field.offset + i];
  return value;
}

template <class T>
T AddressAt(const unsigned char* bytes, Field field) {
  const uint64_t value = Unsigned(bytes, field);
  uintptr_t address = 0;
  std::memcpy(&address, &value, sizeof address);  // the low bytes: little-endian
  return reinterpret_cast<T>(address);
}

void PutUnsigned(unsigned char* bytes, Field field, uint64_t value) {
  for (size_t i = 0; i < field.width; ++i)
    bytes[field.offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutAddress(unsigned char* bytes, Field field, const void* address) {
  PutUnsigned(bytes, field, reinterpret_cast<uintptr_t>(address));
}

/** A record the host owns: the table's size plus a guard, all "untouched". */
std::vector<unsigned char> HostRecord(size_t size) {
  return std::vector<unsigned char>(size + kGuard, kUntouched);
}

/** The dispatcher as the host finds it: the address at its tabled offset. */
int DispatchRaw(ModuleRecord* record, int opcode, int index = 0, int value = 0,
                void* ptr = nullptr) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  return AddressAt<DispatcherFunction>(bytes, Table().dispatcher)(record, opcode, index, value, ptr,
                                                                  0.0f);
}

bool IsText(const char* text) { return text != nullptr && std::strlen(text) < 4096; }

class RecordBytes : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string error;
    library = ovhost::ModuleLibrary::Load(ovtest::LibraryPath(GetParam()), &error);
    ASSERT_NE(library, nullptr) << error;
    hosted = HostedModule::Create(library->Main());
    ASSERT_NE(hosted, nullptr);
    record = hosted->Record();
  }
  std::unique_ptr<ovhost::ModuleLibrary> library;
  std::unique_ptr<HostedModule> hosted;
  ModuleRecord* record = nullptr;
};

TEST_P(RecordBytes, HoldOnlyTheTabledFields) {
  const LayoutTable& table = Table();
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);

  EXPECT_EQ(Unsigned(bytes, table.magic), 0x4F56507Bu);
  EXPECT_EQ(bytes[0], 0x7B);  // "{PVO" in memory
  EXPECT_EQ(Unsigned(bytes, table.word_40), 1u);
  EXPECT_EQ(AddressAt<void*>(bytes, table.object), record->object);
  EXPECT_NE(AddressAt<void*>(bytes, table.object), nullptr);
  EXPECT_EQ(AddressAt<void*>(bytes, table.dispatcher), reinterpret_cast<void*>(record->dispatcher));
  EXPECT_EQ(AddressAt<void*>(bytes, table.process), reinterpret_cast<void*>(record->process));
  EXPECT_NE(AddressAt<void*>(bytes, table.process), nullptr);

  // Every byte outside those five fields is zero, to the end of the record.
  const Field written[] = {table.magic, table.dispatcher, table.object, table.word_40,
                           table.process};
  for (size_t i = 0; i < table.record_size; ++i) {
    bool in_field = false;
    for (const Field& field : written)
      in_field |= i >= field.offset && i < field.offset + field.width;
    if (!in_field) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }

  // The dispatcher found there is the module's: a new module's queue is empty.
  hosted->Open();
  EXPECT_EQ(DispatchRaw(record, kDispatchQueueEmpty), 1);
}

// A property record as the library leaves it, filled twice: once over each
// of two host patterns. A field is written when it reads the same in both.
class FilledRecord {
 public:
  template <class Fill>
  FilledRecord(size_t size, Fill fill) : m_size(size) {
    for (int i = 0; i < 2; ++i) {
      m_bytes[i].assign(size + kGuard, kHostPattern[i]);
      m_answers[i] = fill(m_bytes[i].data());
    }
  }
  int Answer() const { return m_answers[0] == m_answers[1] ? m_answers[0] : -1; }
  const unsigned char* Bytes() const { return m_bytes[0].data(); }
  bool Written(Field field) const {
    return std::memcmp(m_bytes[0].data() + field.offset, m_bytes[1].data() + field.offset,
                       field.width) == 0;
  }
  /** Every byte outside `fields` is as the host left it, to the end of the guard. */
  void ExpectNothingWrittenBut(std::initializer_list<Field> fields) const {
    for (int i = 0; i < 2; ++i) {
      for (size_t at = 0; at < m_bytes[i].size(); ++at) {
        bool in_written_field = false;
        for (const Field& field : fields)
          in_written_field |=
              at >= field.offset && at < field.offset + field.width && Written(field);
        if (!in_written_field) {
          EXPECT_EQ(m_bytes[i][at], kHostPattern[i])
              << "byte " << at << " of a " << m_size << "-byte record";
        }
      }
    }
  }

 private:
  static constexpr unsigned char kHostPattern[2] = {kUntouched, 0x5A};
  size_t m_size;
  std::vector<unsigned char> m_bytes[2];
  int m_answers[2];
};

TEST_P(RecordBytes, ModulePropertiesAreWrittenAtTheirOffsets) {
  const LayoutTable& table = Table();
  const FilledRecord properties(table.module_properties_size, [&](unsigned char* bytes) {
    return DispatchRaw(record, kDispatchGetModuleProperties, 0, 0, bytes);
  });
  ASSERT_EQ(properties.Answer(), 1);
  for (Field text : {table.module_name, table.module_id, table.module_about}) {
    SCOPED_TRACE(text.offset);
    ASSERT_TRUE(properties.Written(text));
    EXPECT_TRUE(IsText(AddressAt<const char*>(properties.Bytes(), text)));
  }
  if (properties.Written(table.module_flags)) {  // a module may leave the flags as filled
    EXPECT_EQ(Unsigned(properties.Bytes(), table.module_flags), static_cast<uint64_t>(kFlagsUsed));
  }
  properties.ExpectNothingWrittenBut(
      {table.module_name, table.module_id, table.module_about, table.module_flags});
}

TEST_P(RecordBytes, PinPropertiesAreWrittenAtTheirOffsets) {
  const LayoutTable& table = Table();
  int described = 0;
  for (int pin = 0; pin < 64; ++pin) {
    SCOPED_TRACE("pin " + std::to_string(pin));
    const FilledRecord properties(table.pin_properties_size, [&](unsigned char* bytes) {
      return DispatchRaw(record, kDispatchGetPinProperties, pin, 0, bytes);
    });
    if (properties.Answer() == 0) {
      properties.ExpectNothingWrittenBut({});  // an undescribed pin's record stays as it was
      break;
    }
    ASSERT_EQ(properties.Answer(), 1);
    ++described;
    const unsigned char* bytes = properties.Bytes();
    for (Field always : {table.pin_direction, table.pin_datatype, table.pin_name}) {
      EXPECT_TRUE(properties.Written(always)) << "field at " << always.offset;
    }
    const uint64_t direction = Unsigned(bytes, table.pin_direction);
    EXPECT_TRUE(direction == kPinIn || direction == kPinOut || direction == kPinSetting)
        << direction;
    const uint64_t datatype = Unsigned(bytes, table.pin_datatype);
    EXPECT_LE(datatype, 7u);  // a PinDatatype (7: the test module's pin without storage)
    EXPECT_TRUE(IsText(AddressAt<const char*>(bytes, table.pin_name)));
    if (datatype != kPinHostManaged) {
      EXPECT_TRUE(properties.Written(table.pin_variable));
      EXPECT_NE(AddressAt<void*>(bytes, table.pin_variable), nullptr);
    }
    for (Field text : {table.pin_default, table.pin_extra}) {
      if (properties.Written(text)) {
        EXPECT_TRUE(IsText(AddressAt<const char*>(bytes, text))) << "field at " << text.offset;
      }
    }
    if (datatype == kPinEnum) {
      EXPECT_TRUE(properties.Written(table.pin_extra));  // the item list
    }
    if (properties.Written(table.pin_flags)) {
      EXPECT_EQ(Unsigned(bytes, table.pin_flags), static_cast<uint64_t>(kFlagsUsed));
    }
    properties.ExpectNothingWrittenBut({table.pin_variable, table.pin_direction, table.pin_datatype,
                                        table.pin_name, table.pin_default, table.pin_extra,
                                        table.pin_flags});
  }
  EXPECT_GE(described, 3);
}

int g_deferred_calls = 0;
void* g_deferred_user_data = nullptr;

int RecordDeferredCall(void* user_data) {
  ++g_deferred_calls;
  g_deferred_user_data = user_data;
  return 0;
}

TEST_P(RecordBytes, DeferredCallEventIsReadAtItsOffsets) {
  const LayoutTable& table = Table();
  hosted->Open();
  hosted->AllocateBuffers(64);

  // Ownership of the call record passes to the module, which releases it
  // with the global operator delete.
  auto* call = static_cast<unsigned char*>(::operator new(table.deferred_call_size));
  int user_data = 7;
  PutAddress(call, table.user_data, &user_data);
  PutAddress(call, table.callback, reinterpret_cast<void*>(&RecordDeferredCall));

  std::vector<unsigned char> event = HostRecord(table.event_size);
  PutUnsigned(event.data(), table.time_stamp, hosted->HostClock() + 40);
  PutUnsigned(event.data(), table.event_type, kEventDeferredCall);
  PutUnsigned(event.data(), table.int_param, 0);
  PutUnsigned(event.data(), table.int_param2, 0);
  PutAddress(event.data(), table.ptr_param, call);  // `next` stays as the host left it
  g_deferred_calls = 0;
  g_deferred_user_data = nullptr;
  EXPECT_EQ(DispatchRaw(record, kDispatchAddEvent, 0, 0, event.data()), 0);
  EXPECT_EQ(DispatchRaw(record, kDispatchQueueEmpty), 0);

  hosted->Process(0, 32);  // ends before the event's time
  EXPECT_EQ(g_deferred_calls, 0);
  hosted->Process(32, 32);
  EXPECT_EQ(g_deferred_calls, 1);
  EXPECT_EQ(g_deferred_user_data, &user_data);
  EXPECT_EQ(DispatchRaw(record, kDispatchQueueEmpty), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryLibrary, RecordBytes,
                         ::testing::Values("pulse_train", "sampler", "ov_test_module"));

// The test module reports what its pins and data events received, so every
// field of an OvEvent the host writes can be seen arriving where it belongs.
TEST(EventRecordBytes, PinUpdateAndDataFieldsAreReadAtTheirOffsets) {
  const LayoutTable& table = Table();
  auto hosted = HostedModule::Create(ovtest::TestModuleLibrary().Main());
  hosted->Open();
  hosted->AllocateBuffers(64);
  ModuleRecord* record = hosted->Record();
  const uint32_t start = hosted->HostClock();

  std::vector<unsigned char> update = HostRecord(table.event_size);
  PutUnsigned(update.data(), table.time_stamp, start + 10);
  PutUnsigned(update.data(), table.event_type, kEventPinUpdate);
  PutUnsigned(update.data(), table.int_param, kPinStreaming);
  PutUnsigned(update.data(), table.int_param2, 0x40490FDBu);  // the float pin's new bits
  PutUnsigned(update.data(), table.ptr_param, kTestFloat);    // a pin index, as an address
  DispatchRaw(record, kDispatchAddEvent, 0, 0, update.data());

  std::vector<unsigned char> data = HostRecord(table.event_size);
  PutUnsigned(data.data(), table.time_stamp, start + 20);
  PutUnsigned(data.data(), table.event_type, kEventData);
  PutUnsigned(data.data(), table.int_param, 9);
  PutUnsigned(data.data(), table.int_param2, 0x7FFF1234u);  // the low half is the value
  PutUnsigned(data.data(), table.ptr_param, 0);
  DispatchRaw(record, kDispatchAddEvent, 0, 0, data.data());

  hosted->ClearRequests();
  hosted->Process(0, 64);
  EXPECT_EQ(ovtest::TestModuleTrace(*hosted),
            (std::vector<std::string>{"A(0,10)@" + std::to_string(start), "pin 3 status 2",
                                      "A(10,10)@" + std::to_string(start + 10),
                                      "data 9 value 4660 @" + std::to_string(start + 20),
                                      "A(20,44)@" + std::to_string(start + 20)}));
  const std::vector<ovhost::HostRequest> changes = hosted->RequestsOf(kTestPinChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(changes[0].ptr), 0x40490FDBu);  // the bits, stored unchanged
}

TEST(RecordLayout, KeepsFieldOrderAndWidthsOnEveryTarget) {
  EXPECT_EQ(sizeof(ModuleRecord::reserved_zero_8), 12u);
  EXPECT_EQ(sizeof(ModuleRecord::reserved_zero_48), 60u);
  EXPECT_LT(offsetof(ModuleRecord, dispatcher), offsetof(ModuleRecord, reserved_zero_8));
  EXPECT_LT(offsetof(ModuleRecord, reserved_word_36), offsetof(ModuleRecord, reserved_word_40));
  EXPECT_LT(offsetof(ModuleRecord, process), offsetof(ModuleRecord, reserved_zero_48));
  EXPECT_EQ(sizeof(OvEvent::time_stamp), 4u);
  EXPECT_EQ(sizeof(OvEvent::ptrParam), sizeof(void*));
  EXPECT_EQ(sizeof(PinProperties::flags), 4u);
  EXPECT_EQ(sizeof(DeferredCall), 2 * sizeof(void*));
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(ModuleRecord), 108u);
    EXPECT_EQ(sizeof(OvEvent), 24u);
    EXPECT_EQ(sizeof(PinProperties), 28u);
    EXPECT_EQ(sizeof(ModuleProperties), 16u);
    EXPECT_EQ(offsetof(PinProperties, flags), 24u);
    EXPECT_EQ(offsetof(OvEvent, next), 20u);
  }
}

}  // namespace
