// SPDX-License-Identifier: BSD-2-Clause
// A process forked while another of its threads is inside the library: the child has only the
// forking thread, so the library's call lock must be free in it, not held by a thread that does
// not exist there.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os.h"
#include "tavromgr.h"

namespace tavro {
namespace {

// The child's verdicts, as its exit status.
constexpr int kChildReturned = 0;
constexpr int kChildWrongResult = 1;

TEST(LibraryFork, AChildForkedWhileAThreadIsInsideTheLibraryCanCallIt) {
  std::atomic<bool> inside{false};
  std::atomic<bool> leave{false};
  std::thread caller([&] {
    os::LockLibrary();  // as an export holds it for the whole call
    inside = true;
    while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    os::UnlockLibrary();
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::atomic<pid_t> child{-1};
  std::thread forker([&child] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);  // a child that hangs in its first call is killed instead of the test
      // An unknown handle: refused with code 4, nothing sent.
      ::_exit(TavroCheckExist(0x7EADBEEF) == 4 ? kChildReturned : kChildWrongResult);
    }
    child = pid;
  });
  // The caller leaves the library a moment later, as a real call would end; a fork may wait
  // for that, but the child must not.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  leave = true;
  caller.join();
  forker.join();
  ASSERT_GT(child.load(), 0);

  int status = 0;
  ASSERT_EQ(::waitpid(child.load(), &status, 0), child.load());
  ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      << "the child hung on the library lock its parent's thread held";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kChildReturned);

  // And the parent's lock is free again.
  EXPECT_EQ(TavroCheckExist(0x7EADBEEF), 4);
}

}  // namespace
}  // namespace tavro
