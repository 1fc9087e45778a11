// Files a patch names, kept inside their folders. A folder is held open and
// every name is resolved from it, one component at a time and without
// following a symbolic link, so a name from a file can reach nothing outside
// the folder it is meant for, whatever links the folder holds. A file written
// there gets its name only when it is complete: until then it has no name at
// all (or, where the file system cannot do that, a temporary one beside it,
// created afresh), so a write that does not finish leaves nothing behind.
#pragma once

#include <memory>
#include <string>

namespace ovtool {

/** A folder, open for resolving names inside it. */
class ConfinedFolder {
 public:
  /** Opens the folder `path` (as the user gave it, links followed); throws
   *  UsageError when it is not a folder that can be opened. */
  explicit ConfinedFolder(const std::string& path);
  ~ConfinedFolder();
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;

  /** The folder as given, for messages. */
  const std::string& Path() const { return m_path; }
  /** `name` with the folder before it, for messages and comparisons. */
  std::string PathOf(const std::string& name) const;
  int Descriptor() const { return m_descriptor; }

  /** Whether the folder has an entry `name` (a link counts as itself). */
  bool Holds(const std::string& name) const;

  /** Opens the regular file at `relative` (components separated by '/', no
   *  "..", not absolute) for reading, without following a link or waiting
   *  on a pipe or device; throws UsageError saying why it cannot. */
  int OpenForReading(const std::string& relative) const;

 private:
  std::string m_path;
  int m_descriptor = -1;
};

/** A file being written into a folder under a temporary name. */
class PendingFile {
 public:
  /** Creates the temporary for `name`, a plain name in `folder`. Commit
   *  replaces an existing `name` only when `replace` is set. Throws
   *  UsageError when the folder takes no new file. */
  PendingFile(std::shared_ptr<const ConfinedFolder> folder, std::string name, bool replace);
  /** For a file the user named on the command line: its folder is the one
   *  the path names, and an existing file is replaced. `kind` ("output",
   *  "plot") names it in messages. */
  static std::unique_ptr<PendingFile> ForPath(const std::string& path, const std::string& kind);
  /** Removes the temporary unless Commit succeeded. */
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  /** The temporary's descriptor, open for writing until Commit. */
  int Descriptor() const { return m_descriptor; }
  /** The finished file's name with its folder, for messages. */
  std::string Path() const { return m_folder->PathOf(m_name); }
  /** Writes all of `bytes` to the temporary; false on failure. */
  bool WriteAll(const void* bytes, size_t count);

  /** Closes the temporary and gives it its name; throws UsageError when the
   *  name has been taken meanwhile (and may not be replaced) or the file
   *  cannot be completed. */
  void Commit();

 private:
  std::shared_ptr<const ConfinedFolder> m_folder;
  std::string m_name;
  std::string m_temporary;  // in the same folder, so that the rename is atomic
  bool m_replace;
  bool m_unnamed = false;  // an O_TMPFILE file, without a name until Commit
  int m_descriptor = -1;
  bool m_committed = false;
};

}  // namespace ovtool
