// Reads the module's own pin table (see PinTable.h).
#include "PinTable.h"

#include <cstring>
#include <deque>
#include <memory>

#include "HostedModule.h"

namespace ovfuzz {

namespace {

struct Table {
  std::vector<PinDescription> pins;
  std::deque<std::string> texts;  // a deque: the pins point into its strings, which never move
};

// Built on the first call and kept until the program ends, so the reference ModulePins hands out
// stays valid; its contents change only when ReadPinTable runs again.
Table& TheTable() {
  static Table table;
  return table;
}

/** Two records, each filled with its own byte, described by the module. */
struct TwoAnswers {
  bool described[2];
  PinProperties seen[2];
};

// Asks for the same pin twice, over records prefilled with 0xA5 and 0x5A bytes. A field the module
// skips keeps its marker and so differs between the two answers; a field it sets to a fixed value
// is equal in both.
TwoAnswers Query(ovhost::HostedModule& hosted, int index) {
  static const unsigned char kMarkers[2] = {0xA5, 0x5A};
  TwoAnswers answers;
  for (int i = 0; i < 2; ++i) {
    std::memset(&answers.seen[i], kMarkers[i], sizeof answers.seen[i]);
    answers.described[i] = hosted.GetPinProperties(index, &answers.seen[i]);
  }
  return answers;
}

/** A text field the module writes holds the same pointer over both markers. */
const char* KeptText(const char* a, const char* b, int index, const char* field) {
  // Differing pointers count as a field left alone, which the table holds as null.
  if (a != b) return nullptr;
  // Equal but null means the module wrote the null itself; this has to fail before the copy below,
  // which needs a real string.
  if (a == nullptr) Fail("pin %d writes a null %s", index, field);
  TheTable().texts.emplace_back(a);
  return TheTable().texts.back().c_str();
}

}  // namespace

void ReadPinTable(const ovhost::ModuleLibrary& library) {
  std::unique_ptr<ovhost::HostedModule> hosted = ovhost::HostedModule::Create(library.Main());
  if (hosted == nullptr) Fail("main returned no record");
  Table& table = TheTable();
  // Only the pins are dropped: texts of an earlier reading stay, so pointers already handed out
  // remain valid.
  table.pins.clear();
  for (int index = 0;; ++index) {
    const TwoAnswers answers = Query(*hosted, index);
    if (answers.described[0] != answers.described[1]) {
      Fail("GetPinProperties(%d) answers true once and false once", index);
    }
    if (!answers.described[0]) break;
    const PinProperties& a = answers.seen[0];
    const PinProperties& b = answers.seen[1];
    // This also catches a module that writes neither field, since the leftover markers differ.
    if (a.direction != b.direction || a.datatype != b.datatype) {
      Fail("pin %d: the direction or datatype depends on the record it is written into", index);
    }
    PinDescription pin{};
    pin.name = KeptText(a.name, b.name, index, "name");
    if (pin.name == nullptr) Fail("pin %d has no name", index);
    pin.direction = a.direction;
    pin.datatype = a.datatype;
    pin.default_value = KeptText(a.defaultValue, b.defaultValue, index, "default value");
    pin.datatype_extra = KeptText(a.datatypeExtra, b.datatypeExtra, index, "item list");
    // With flags left unwritten, the value stored next is just the first marker's bytes, so it
    // means something only while writes_flags is true.
    pin.writes_flags = a.flags == b.flags;
    pin.flags = a.flags;
    table.pins.push_back(pin);
  }
  // The loop stops at the first declined index, so a gap in the numbering shows up here as a count
  // too small.
  if (static_cast<int>(table.pins.size()) != hosted->PinCount()) {
    Fail("the module describes %zu pins and declares %d", table.pins.size(), hosted->PinCount());
  }
  hosted->Close();
}

const std::vector<PinDescription>& ModulePins() { return TheTable().pins; }

// Matches the whole name exactly, leading spaces included, and returns the lowest index if two
// pins share it. The names are never null, as ReadPinTable refuses a pin without one.
int PinIndex(const char* name) {
  const std::vector<PinDescription>& pins = ModulePins();
  for (size_t index = 0; index < pins.size(); ++index) {
    if (std::strcmp(pins[index].name, name) == 0) return static_cast<int>(index);
  }
  Fail("the module has no pin \"%s\"", name);
}

}  // namespace ovfuzz
