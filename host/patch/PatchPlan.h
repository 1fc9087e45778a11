// A patch resolved against its modules' pin tables: the instances, what feeds
// each one's inputs and when its pins change, the cables and the order the
// instances run in, and where the outputs go. Everything in it has been
// checked, so rendering it cannot fail on the patch's account.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InputFeed.h"
#include "ModuleDescription.h"

namespace ovtool {

struct PatchInstance {
  std::string name;     // the patch's name for it
  std::string module;   // as the patch names the module
  std::string library;  // where the module was found
  ModuleDescription description;
  PinSchedule schedule;  // its sourced inputs and its updates
};

/** Audio from an output pin to an input pin. */
struct PatchCable {
  int from_instance, from_pin;
  int to_instance, to_pin;
  /** The cable closes a cycle: the input gets the output of the block
   *  before, and the output's status changes one block later. */
  bool delayed = false;
};

struct PatchOutput {
  int instance, pin;
  std::string path;   // as the patch names the file
  std::string where;  // "FILE:LINE:COLUMN: outputs.NAME", for messages about the file
};

struct PatchPlan {
  std::string origin;  // the patch file's name, for messages and summaries
  double sample_rate = 48000.0;
  int block = 512;
  uint64_t length = 48000;
  std::vector<PatchInstance> instances;  // in file order
  std::vector<PatchCable> cables;        // in file order
  std::vector<int> order;                // instance indices in processing order
  std::vector<PatchOutput> outputs;      // in file order
  std::string plot_path;                 // empty: no plot
  std::string plot_where;                // its place in the file, for messages
};

}  // namespace ovtool
