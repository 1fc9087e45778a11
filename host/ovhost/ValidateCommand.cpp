// `ovhost validate LIB [--seed N] [--runs N] [--json]`: the checks a careful
// host integrator runs before trusting a library.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>

#include "ArgumentCursor.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "OpenedLibrary.h"
#include "TextParsing.h"
#include "UsageError.h"
#include "ValidationChecks.h"

namespace ovtool {

const char kValidateHelp[] =
    "usage: ovhost validate LIB [--seed N] [--runs N] [--no-timing] [--json]\n"
    "\n"
    "Runs every check on the module in LIB, each in a companion process of the\n"
    "library's kind, and prints\n"
    "one line per check and then 'N passed, M failed':\n"
    "  properties and pin table; open/close cycles; rate and block-size changes;\n"
    "  a grid of sample rates and block sizes, random block sizes and buffer offsets\n"
    "  (every output sample written, inputs untouched, nothing written past the\n"
    "  block, finite outputs for finite inputs); block-split invariance under pin\n"
    "  changes; NaN, infinite, denormal and silent inputs; the cost of denormals;\n"
    "  heap use while processing; instances side by side; closing with events queued.\n"
    "\n"
    "  --seed N     seed of the random parts (default: a new one, printed)\n"
    "  --runs N     repetitions of the randomised checks, seeds N, N+1, ...\n"
    "               (default 1)\n"
    "  --no-timing  leave out the checks that time the module (the cost of\n"
    "               denormals), for a machine whose timing cannot be trusted,\n"
    "               such as a test job beside others; each is listed as SKIP\n"
    "  --json       the results as one JSON object on standard output\n"
    "\n"
    "Exit status: 0 when every check passed, 1 when one failed, 2 for a usage or\n"
    "load error.\n";

namespace {

// One finished check. The results are kept because the JSON object is written after the loop,
// while text mode prints each verdict as soon as it is known.
struct Result {
  std::string name;
  bool passed;
  std::string detail;
  double seconds;
};

}  // namespace

int ValidateCommand(const std::vector<std::string>& arguments) {
  ArgumentCursor cursor(arguments);
  std::string path;
  bool as_json = false;
  // Without --seed the run gets a seed from 0 to 999999, which the heading or the JSON object
  // reports so that the same run can be asked for again.
  uint64_t seed = std::random_device()() % 1000000;
  int runs = 1;
  bool timing = true;
  while (!cursor.Done()) {
    // The known options are tried first, so NextIsOption further down catches just those that
    // matched nothing. Whatever is not an option is taken as the library path, before or after the
    // options.
    if (cursor.Option("--json")) {
      as_json = true;
    } else if (cursor.Option("--no-timing")) {
      timing = false;
    } else if (cursor.Option("--seed")) {
      const std::string text = cursor.Value();
      const std::optional<long long> value = ParseInteger(text);
      if (!value || *value < 0)
        throw UsageError("bad seed '" + text + "' (a whole number, 0 or more)");
      seed = static_cast<uint64_t>(*value);
    } else if (cursor.Option("--runs")) {
      const std::string text = cursor.Value();
      const std::optional<long long> value = ParseInteger(text);
      // The range is tested on the long long, before the cast, so the value fits an int. 0 and
      // 1001 are both refused, as is text that gives no number.
      if (!value || *value < 1 || *value > 1000)
        throw UsageError("bad number of runs '" + text + "' (1 to 1000)");
      runs = static_cast<int>(*value);
    } else if (cursor.NextIsOption()) {
      throw UsageError("unknown option '" + cursor.Take() + "' (see ovhost validate --help)");
    } else if (path.empty()) {
      path = cursor.Take();
    } else {
      throw UsageError("one library only, got '" + cursor.Take() + "' as well");
    }
  }
  if (path.empty()) throw UsageError("which library? (ovhost validate LIB)");
  std::unique_ptr<OpenedLibrary> library = OpenedLibrary::Open(path);
  const ModuleDescription module = library->Describe();

  const std::vector<CheckDefinition> checks = AllChecks();
  if (!as_json) {
    std::printf("validating %s (%s), seed %llu, %d run(s)\n", path.c_str(),
                module.has_name ? Quoted(module.name).c_str() : "no name",
                static_cast<unsigned long long>(seed), runs);
    // Flushed so that the heading shows before the first check starts, even when standard output
    // is a pipe and therefore fully buffered.
    std::fflush(stdout);
  }
  std::vector<Result> results;
  int passed = 0, failed = 0;
  for (const CheckDefinition& check : checks) {
    // The continue comes before the counts and the result list, so a check left out here changes
    // neither the totals nor the exit status.
    if (check.timed && !timing) {
      if (!as_json) std::printf("SKIP  %s: left out (--no-timing)\n", check.name.c_str());
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    CheckOutcome outcome = library->RunCheck(check, seed, runs);
    // Covers the whole RunCheck call, so it is longer than the time the module itself spends
    // processing.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both numbers are needed to repeat a failure, since run r uses seed + r. With --seed 40
    // --runs 3 the seeds are 40, 41 and 42, and the failure may belong to the last. The hint must
    // be added before the detail is copied into the results.
    if (!outcome.passed && check.randomised) {
      outcome.detail += " (reproduce with --seed " + std::to_string(seed) + " --runs " +
                        std::to_string(runs) + ")";
    }
    (outcome.passed ? passed : failed) += 1;
    results.push_back({check.name, outcome.passed, outcome.detail, seconds});
    if (!as_json) {
      std::printf("%s  %s: %s\n", outcome.passed ? "PASS" : "FAIL", check.name.c_str(),
                  outcome.detail.c_str());
      std::fflush(stdout);
    }
  }
  // In this mode the function prints nothing else to standard output, so a reader can parse all of
  // it as one object.
  if (as_json) {
    JsonWriter json(std::cout);
    json.BeginObject();
    json.Key("library").String(path);
    json.Key("module");
    // A nameless module gives null, which a reader can tell apart from a name that is an empty
    // string.
    module.has_name ? json.String(module.name) : json.Null();
    json.Key("seed").Integer(static_cast<long long>(seed));
    json.Key("runs").Integer(runs);
    json.Key("checks").BeginArray();
    for (const Result& result : results) {
      json.BeginObject();
      json.Key("name").String(result.name);
      json.Key("passed").Bool(result.passed);
      json.Key("detail").String(result.detail);
      json.Key("seconds").Number(result.seconds);
      json.EndObject();
    }
    json.EndArray();
    json.Key("passed").Integer(passed);
    json.Key("failed").Integer(failed);
    json.EndObject();
  } else {
    std::printf("%d passed, %d failed\n", passed, failed);
  }
  // A failed check is a normal return with its own status. Bad arguments leave by exception
  // instead, before a check has run.
  return failed == 0 ? kExitSuccess : kExitCheckFailed;
}

}  // namespace ovtool
