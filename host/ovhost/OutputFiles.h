// The checks every command that writes files makes before its first block:
// an output never lands on an input (or the library, or the patch), no file
// is named twice, and a plot is a PNG in a writable folder.
#pragma once

#include <string>
#include <vector>

namespace ovtool {

/** Throws UsageError when `written[index]` is one of `inputs` or one of the
 *  earlier `written` files, by name or as the same file on disk. */
void CheckWrittenFile(const std::vector<std::string>& written, size_t index,
                      const std::vector<std::string>& inputs);

/** Throws UsageError unless `plot` ends in .png and its folder is writable. */
void CheckPlotPath(const std::string& plot);

/** The folder of `path`, with its trailing slash; "." for a bare name. */
std::string FolderOf(const std::string& path);

/** Whether a file (or folder) by that name exists. */
bool Exists(const std::string& path);

}  // namespace ovtool
