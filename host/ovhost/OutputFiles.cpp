/*
 * Checks output paths before anything is written, throwing UsageError when one would replace an
 * input, repeat another output or be unusable for a plot. Files are compared by name and, where
 * they exist, by identity.
 */
#include "OutputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

namespace {

/** The (device, inode) of existing files, to tell whether two names are one. */
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique within one device, so both must match. This catches links and
  // spellings such as "a.wav" and "./a.wav".
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // The slash is kept so "/a.png" gives "/" and not an empty name.
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

void CheckWrittenFile(const std::vector<std::string>& written, size_t index,
                      const std::vector<std::string>& inputs) {
  const std::string& file = written[index];
  for (const std::string& input : inputs) {
    if (file == input || SameFile(file, input)) {
      throw UsageError("output '" + file + "' would overwrite the input '" + input + "'");
    }
  }
  // Looking at earlier entries is enough when each index is checked in turn.
  for (size_t j = 0; j < index; ++j) {
    if (file == written[j] || SameFile(file, written[j])) {
      throw UsageError("output '" + file + "' is named twice");
    }
  }
}

void CheckPlotPath(const std::string& plot) {
  // The length test comes first because size() - 4 would wrap on a shorter name.
  if (plot.size() < 4 || Lowercase(plot.substr(plot.size() - 4)) != ".png") {
    throw UsageError("plot '" + plot + "' must be a .png file");
  }
  if (access(FolderOf(plot).c_str(), W_OK) != 0) {
    throw UsageError("cannot write plot '" + plot + "': its folder is not writable");
  }
}

}  // namespace ovtool
