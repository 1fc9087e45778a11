// ovhost: inspects, renders through and validates module libraries, driving
// them through the host protocol as the host application does.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Commands.h"
#include "CompanionLimits.h"
#include "Interruption.h"
#include "UsageError.h"

namespace {

// Goes to stderr with the usage error status when no command is given, and to stdout with success
// when help is asked for. The command names stand here, in the table in main and in the unknown
// command message, so a new command has to be entered in all three.
const char kOverview[] =
    "usage: ovhost COMMAND [arguments]\n"
    "\n"
    "  info LIB             the module's properties and pin table\n"
    "  render LIB [...]     render audio through one instance of the module\n"
    "  patch FILE [...]     render a patch of module instances cabled together\n"
    "  validate LIB [...]   the checks to run before trusting a library\n"
    "\n"
    "LIB is a module library of this machine, a 32-bit one (linux-i686 .so,\n"
    "windows-i686 .dll), a linux-aarch64 one or a wasm32 one (.wasm). Every\n"
    "library runs in ovhost-companion of its kind (the Windows one under wine, the\n"
    "aarch64 one under qemu-user, the wasm32 one under node), never inside ovhost,\n"
    "with a time limit on each call and a memory limit (--time-limit,\n"
    "--memory-limit: ovhost COMMAND --help).\n"
    "\n"
    "  ovhost COMMAND --help   help on one command\n"
    "  ovhost --version        the version of ovhost\n"
    "\n"
    "Exit status: 0 success, 1 a validate check failed, 2 a usage or load error.\n";

// Looks at every argument, not just the first, so "render LIB --help" gives help whatever stands
// before it.
bool AsksForHelp(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    std::fputs(kOverview, stderr);
    return ovtool::kExitUsageError;
  }
  // A copy, not a reference: the erase below moves the later arguments down, and a reference would
  // then name the wrong one.
  const std::string command = arguments.front();
  arguments.erase(arguments.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kOverview, stdout);
    return ovtool::kExitSuccess;
  }
  if (command == "--version") {
    std::printf("ovhost %s\n", OV_TOOL_VERSION);
    return ovtool::kExitSuccess;
  }
  // One row ties a command's name to the function that runs it and its help text; the loop below
  // needs nothing else to dispatch.
  struct Subcommand {
    const char* name;
    int (*run)(const std::vector<std::string>&);
    const char* help;
  };
  const Subcommand subcommands[] = {
      {"info", ovtool::InfoCommand, ovtool::kInfoHelp},
      {"render", ovtool::RenderCommand, ovtool::kRenderHelp},
      {"patch", ovtool::PatchCommand, ovtool::kPatchHelp},
      {"validate", ovtool::ValidateCommand, ovtool::kValidateHelp},
  };
  for (const Subcommand& subcommand : subcommands) {
    if (command != subcommand.name) continue;
    // Answered before the limit options are taken, so a mistake in the other arguments can't keep
    // the help from showing.
    if (AsksForHelp(arguments)) {
      std::fputs(subcommand.help, stdout);
      std::fputs(ovtool::kLimitsHelp, stdout);
      return ovtool::kExitSuccess;
    }
    try {
      // Ctrl-C, a termination request and a hang-up end the companions at
      // once; the command then stops at its next wait.
      ovtool::CatchInterruptions();
      // The limit options are taken inside the try, so a UsageError thrown there is reported under
      // the command's name like one from the command itself.
      return subcommand.run(ovtool::TakeLimitOptions(arguments));
    } catch (const ovtool::UsageError& error) {
      std::fprintf(stderr, "ovhost %s: error: %s\n", subcommand.name, error.what());
      return ovtool::kExitUsageError;
    } catch (const std::bad_alloc&) {
      // std::bad_alloc derives from std::exception, so this handler must come before the general
      // one to be reached.
      std::fprintf(stderr, "ovhost %s: error: out of memory\n", subcommand.name);
      return ovtool::kExitUsageError;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "ovhost %s: error: %s\n", subcommand.name, error.what());
      return ovtool::kExitUsageError;
    }
  }
  // Reached only when no row matched, since every path through a matching row returns. The
  // comparison is exact: "Render" ends up here.
  std::fprintf(stderr, "ovhost: error: unknown command '%s' (info, render, patch, validate)\n",
               command.c_str());
  return ovtool::kExitUsageError;
}
