// The subcommands of ovhost. Each takes its own arguments (after the
// subcommand's name) and returns the process exit status; usage errors are
// thrown as UsageError and reported by main.
#pragma once

#include <string>
#include <vector>

namespace ovtool {

int InfoCommand(const std::vector<std::string>& arguments);
int RenderCommand(const std::vector<std::string>& arguments);
int PatchCommand(const std::vector<std::string>& arguments);
int ValidateCommand(const std::vector<std::string>& arguments);

extern const char kInfoHelp[];
extern const char kRenderHelp[];
extern const char kPatchHelp[];
extern const char kValidateHelp[];

}  // namespace ovtool
