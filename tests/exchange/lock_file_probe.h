// SPDX-License-Identifier: BSD-2-Clause
// Who holds the record lock on a lock file, seen from another process (a process never sees
// its own record locks as conflicting).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tavro::testing {

// The id of the process holding a write lock on the file at `path`; 0 when nobody holds one,
// -1 when the file cannot be opened or probed.
inline pid_t LockHolderOf(const std::filesystem::path& path) {
  int answer[2];
  if (::pipe(answer) != 0) return -1;
  const pid_t prober = ::fork();
  if (prober == 0) {
    pid_t holder = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_GETLK, &range) == 0)
      holder = range.l_type == F_UNLCK ? 0 : range.l_pid;
    const bool sent = ::write(answer[1], &holder, sizeof holder) == sizeof holder;
    ::_exit(sent ? 0 : 1);
  }
  pid_t holder = -1;
  if (prober > 0) {
    if (::read(answer[0], &holder, sizeof holder) != sizeof holder) holder = -1;
    int status = 0;
    ::waitpid(prober, &status, 0);
  }
  ::close(answer[0]);
  ::close(answer[1]);
  return holder;
}

}  // namespace tavro::testing
