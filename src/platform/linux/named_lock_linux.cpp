// SPDX-License-Identifier: BSD-2-Clause
// A named lock is a write lock on the whole of a file in the shared lock directory. The lock
// is a POSIX record lock: it belongs to the process, not to the open file, so a forked child
// neither inherits it nor keeps it alive, and the kernel drops it the moment its holder dies.
// Threads of one process share such a lock, so each named lock also has a mutex for them.
// Since the kernel frees a dead holder's lock, the next waiter is simply granted it; nothing is
// ever written into the file to tell an abandoned lock from a released one.
//
// The file is shared by every account, in a sticky directory every account may write to. It
// may belong to root (installed with the package) or to whichever account came first. So an
// existing file is opened as it is, without O_CREAT (which the kernel refuses for another
// account's file there under fs.protected_regular), never followed through a link, never
// truncated, written or given another mode. Only a file this process has just made with
// O_EXCL is opened to every account with fchmod (the process umask is never touched).
#include "platform/linux/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace tavro::os {
namespace {

// Lock files live where the system keeps them; /tmp where there is no such directory.
constexpr std::array<const char*, 2> kLockDirectories{"/run/lock", "/tmp"};
constexpr mode_t kLockFileMode = 0666;
constexpr std::size_t kMaxNamedLocks = 16;
// Open-or-create rounds when other processes keep making and removing the file in between.
constexpr int kOpenRounds = 8;

struct NamedLock {
  std::array<char, kMaxNamedLockPath> path{};
  int fd = -1;
  pthread_mutex_t threads = PTHREAD_MUTEX_INITIALIZER;
};

// Kept until the process ends, as the system keeps a lock handle. One entry per file: a
// process must not close any descriptor of a file it holds a record lock on, and a second
// entry for the same file would not exclude the first one's threads.
std::array<NamedLock, kMaxNamedLocks> g_locks;
std::size_t g_lockCount = 0;
pthread_mutex_t g_registry = PTHREAD_MUTEX_INITIALIZER;

// In a forked child only the forking thread runs: mutexes held by the parent's other threads
// would never be released, and the child holds no record lock of its parent's.
void ResetAfterFork() {
  pthread_mutex_init(&g_registry, nullptr);
  for (NamedLock& lock : g_locks) pthread_mutex_init(&lock.threads, nullptr);
}

const char* LockDirectory() {
  for (const char* directory : kLockDirectories) {
    struct stat st {};
    if (::stat(directory, &st) == 0 && S_ISDIR(st.st_mode)) return directory;
  }
  return kLockDirectories.back();
}

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The lock file at `path`: the one there, else a new one. -1 with errno set when the path
// holds anything but a plain file of one name, or a file this account may not open.
int OpenLockFile(const char* path) {
  for (int round = 0; round < kOpenRounds; ++round) {
    bool created = false;
    int fd = ::open(path, kOpenFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path, kOpenFlags | O_CREAT | O_EXCL, kLockFileMode);
      if (fd < 0 && errno == EEXIST) continue;  // another process made it in between
      created = fd >= 0;
    }
    if (fd < 0) return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
      error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      error = EINVAL;
    } else if (st.st_nlink != 1) {
      error = EMLINK;  // a hard link to somebody's file
    } else if (created && (st.st_mode & 07777) != kLockFileMode &&
               ::fchmod(fd, kLockFileMode) != 0) {
      error = errno;
    }
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

bool SameFile(int fd, const char* path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path, &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

bool SetRecordLock(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // the whole file, however long
  while (::fcntl(fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &range) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Takes the record lock on the file that is at the path now: a file removed or replaced
// while this process waited (a cleaner of the directory) is left for the new one.
bool LockCurrentFile(NamedLock& named) {
  for (;;) {
    if (!SetRecordLock(named.fd, F_WRLCK)) return false;
    if (SameFile(named.fd, named.path.data())) return true;
    const int fd = OpenLockFile(named.path.data());
    if (fd < 0) {
      const int error = errno;  // why the new file could not be had, for the caller
      SetRecordLock(named.fd, F_UNLCK);
      errno = error;
      return false;
    }
    ::close(named.fd);  // drops only the lock on the file that is gone
    named.fd = fd;
  }
}

NamedLock* FromHandle(Handle lock) {
  for (std::size_t i = 0; i < kMaxNamedLocks; ++i)
    if (lock == reinterpret_cast<Handle>(&g_locks[i])) return &g_locks[i];
  return nullptr;
}

}  // namespace

bool NamedLockPath(const char* name, std::span<char> path) {
  const int length = std::snprintf(path.data(), path.size(), "%s/", LockDirectory());
  if (length < 0) return false;
  std::size_t at = static_cast<std::size_t>(length);
  for (const char* c = name; *c != '\0'; ++c) {
    if (at + 1 >= path.size()) return false;
    path[at++] = (*c == '/' || *c == '\\') ? '_' : *c;  // one file, never a subdirectory
  }
  constexpr char kSuffix[] = ".lock";
  if (at + sizeof kSuffix > path.size()) return false;
  std::memcpy(path.data() + at, kSuffix, sizeof kSuffix);
  return true;
}

int CreateNamedLock(const char* name, Handle* lock) {
  std::array<char, kMaxNamedLockPath> path{};
  if (!NamedLockPath(name, path)) {
    errno = ENAMETOOLONG;
    return 3;
  }
  pthread_mutex_lock(&g_registry);
  static bool forkHandled = false;
  if (!forkHandled) forkHandled = pthread_atfork(nullptr, nullptr, ResetAfterFork) == 0;
  NamedLock* named = nullptr;
  for (std::size_t i = 0; i < g_lockCount && named == nullptr; ++i)
    if (std::strcmp(g_locks[i].path.data(), path.data()) == 0) named = &g_locks[i];
  if (named == nullptr && forkHandled) {
    const int fd = g_lockCount < kMaxNamedLocks ? OpenLockFile(path.data()) : -1;
    if (g_lockCount == kMaxNamedLocks) errno = EMFILE;
    if (fd >= 0) {
      named = &g_locks[g_lockCount++];
      named->path = path;
      named->fd = fd;
    }
  }
  const int error = errno;
  pthread_mutex_unlock(&g_registry);
  if (named == nullptr) {
    errno = error;
    return 3;
  }
  *lock = reinterpret_cast<Handle>(named);
  return 0;
}

LockWait WaitNamedLock(Handle lock) {
  NamedLock* named = FromHandle(lock);
  if (named == nullptr) {
    errno = EINVAL;
    return LockWait::Failed;
  }
  pthread_mutex_lock(&named->threads);
  if (!LockCurrentFile(*named)) {
    const int error = errno;
    pthread_mutex_unlock(&named->threads);
    errno = error;
    return LockWait::Failed;
  }
  return LockWait::Granted;
}

void ReleaseNamedLock(Handle lock) {
  NamedLock* named = FromHandle(lock);
  if (named == nullptr) return;
  SetRecordLock(named->fd, F_UNLCK);
  pthread_mutex_unlock(&named->threads);
}

}  // namespace tavro::os
