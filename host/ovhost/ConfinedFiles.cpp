#include "ConfinedFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "UsageError.h"

namespace ovtool {

namespace {

std::string Reason() { return std::strerror(errno); }

/** Renames `from` to `to` in `folder`, never over an existing `to`: the
 *  kernel's no-replace rename, else a hard link (which fails on an existing
 *  name) and the removal of the temporary, where the file system has no such
 *  rename. */
int RenameWithoutReplacing(int folder, const char* from, const char* to) {
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (linkat(folder, from, folder, to, 0) != 0) return -1;
  unlinkat(folder, from, 0);
  return 0;
}

}  // namespace

ConfinedFolder::ConfinedFolder(const std::string& path) : m_path(path) {
  m_descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_descriptor < 0) {
    throw UsageError("cannot open the folder '" + path + "': " + Reason());
  }
}

ConfinedFolder::~ConfinedFolder() {
  if (m_descriptor >= 0) close(m_descriptor);
}

std::string ConfinedFolder::PathOf(const std::string& name) const {
  if (m_path.empty() || m_path == ".") return name;
  return m_path.back() == '/' ? m_path + name : m_path + "/" + name;
}

bool ConfinedFolder::Holds(const std::string& name) const {
  struct stat status;
  return fstatat(m_descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int ConfinedFolder::OpenForReading(const std::string& relative) const {
  const std::string shown = PathOf(relative);
  if (relative.empty() || relative.front() == '/') {
    throw UsageError("'" + relative + "' is not a name inside the folder '" + m_path + "'");
  }
  // Each folder on the way is opened from the one before, refusing links, so
  // nothing the folder holds can lead the name out of it.
  int folder = m_descriptor;
  size_t start = 0;
  while (true) {
    const size_t slash = relative.find('/', start);
    const std::string part =
        relative.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part == "..") {
      if (folder != m_descriptor) close(folder);
      throw UsageError("'" + shown + "' leads out of the folder '" + m_path + "' (\"..\")");
    }
    if (slash == std::string::npos) {
      // No waiting on a pipe or a device: the file is checked to be regular
      // before anything is read from it.
      const int file = openat(folder, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      const int error = errno;
      if (folder != m_descriptor) close(folder);
      if (file < 0) {
        errno = error;
        if (errno == ELOOP) {
          throw UsageError("'" + shown +
                           "' is a symbolic link, which is not followed; put the "
                           "file itself there");
        }
        if (errno == ENOENT) throw UsageError("'" + shown + "' does not exist");
        throw UsageError("'" + shown + "' cannot be opened: " + Reason());
      }
      struct stat status;
      if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(file);
        throw UsageError("'" + shown + "' is not a regular file");
      }
      // Reads block as usual from here on.
      fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
      return file;
    }
    if (part.empty() || part == ".") {
      start = slash + 1;
      continue;
    }
    const int next = openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (folder != m_descriptor) close(folder);
    if (next < 0) {
      errno = error;
      if (errno == ELOOP || errno == ENOTDIR) {
        throw UsageError("'" + shown + "' goes through '" + part +
                         "', which is not a folder (a symbolic link is not followed)");
      }
      if (errno == ENOENT) throw UsageError("'" + shown + "' does not exist");
      throw UsageError("'" + shown + "' cannot be opened: " + Reason());
    }
    folder = next;
    start = slash + 1;
  }
}

PendingFile::PendingFile(std::shared_ptr<const ConfinedFolder> folder, std::string name,
                         bool replace)
    : m_folder(std::move(folder)), m_name(std::move(name)), m_replace(replace) {
  m_temporary = "." + m_name + ".partial-" + std::to_string(getpid());
  // Where the file system allows, the file has no name at all until Commit
  // links it in: a run that is killed leaves nothing behind. Linking goes
  // through /proc/self/fd, so it is needed too.
  if (access("/proc/self/fd", X_OK) == 0) {
    m_descriptor = openat(m_folder->Descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (m_descriptor >= 0) {
      m_unnamed = true;
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      throw UsageError("cannot create a file in the folder '" + m_folder->Path() +
                       "': " + Reason());
    }
  }
  // Else a temporary beside it. O_EXCL and O_NOFOLLOW: a new file, never one
  // a link planted under its name points at.
  m_descriptor = openat(m_folder->Descriptor(), m_temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (m_descriptor < 0) {
    throw UsageError("cannot create a file in the folder '" + m_folder->Path() + "': " + Reason());
  }
}

std::unique_ptr<PendingFile> PendingFile::ForPath(const std::string& path,
                                                  const std::string& kind) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string cannot = "cannot write " + kind + " '" + path + "': ";
  if (name.empty()) throw UsageError(cannot + "it names a folder, not a file");
  try {
    return std::make_unique<PendingFile>(std::make_shared<const ConfinedFolder>(folder), name,
                                         true);
  } catch (const UsageError& error) {
    throw UsageError(cannot + error.what());
  }
}

PendingFile::~PendingFile() {
  if (m_descriptor >= 0) close(m_descriptor);
  if (!m_committed && !m_unnamed) unlinkat(m_folder->Descriptor(), m_temporary.c_str(), 0);
}

bool PendingFile::WriteAll(const void* bytes, size_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t written = write(m_descriptor, next, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

void PendingFile::Commit() {
  const int folder = m_folder->Descriptor();
  int named;
  if (m_unnamed) {
    // A link never replaces a name: the file is linked under its own name
    // when nothing may be replaced, else under the temporary's and renamed
    // over the old file.
    const std::string self = "/proc/self/fd/" + std::to_string(m_descriptor);
    named = linkat(AT_FDCWD, self.c_str(), folder, m_replace ? m_temporary.c_str() : m_name.c_str(),
                   AT_SYMLINK_FOLLOW);
    if (named == 0 && m_replace) {
      named = renameat(folder, m_temporary.c_str(), folder, m_name.c_str());
      if (named != 0) {
        const int error = errno;
        unlinkat(folder, m_temporary.c_str(), 0);
        errno = error;
      }
    }
    const int error = errno;
    close(m_descriptor);
    errno = error;
    m_descriptor = -1;
  } else {
    const int closed = close(m_descriptor);
    m_descriptor = -1;
    if (closed != 0) throw UsageError("cannot complete '" + Path() + "': " + Reason());
    named = m_replace ? renameat(folder, m_temporary.c_str(), folder, m_name.c_str())
                      : RenameWithoutReplacing(folder, m_temporary.c_str(), m_name.c_str());
  }
  if (named != 0) {
    if (errno == EEXIST) {
      throw UsageError("'" + Path() +
                       "' appeared while the patch was rendered; it is left as it "
                       "is (--force replaces it)");
    }
    throw UsageError("cannot write '" + Path() + "': " + Reason());
  }
  m_committed = true;
}

}  // namespace ovtool
