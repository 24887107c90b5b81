// SPDX-License-Identifier: BSD-2-Clause
// tavro-vtoken as its users run it: a server in the background, commands from the shell, a
// client program on the nodes it serves.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "hidraw_node.h"
#include "token_frames.h"

// Passed to posix_spawn so the server starts with the TAVRO_VTOKEN_ROOT that SetUp puts into this
// process's environment, the same one the shell started by popen sees.
extern char** environ;

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;

// status is the tool's exit code, or -1 when popen failed or the tool did not exit normally; out
// is everything it wrote to standard output.
struct Outcome {
  int status;
  std::string out;
};

class VtokenCliTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TAVRO_VTOKEN_ROOT", root.c_str(), 1); }
  // Stop runs before unsetenv because the stop command finds the server through TAVRO_VTOKEN_ROOT;
  // waitpid reaps the spawned server so no child outlives the test.
  void TearDown() override {
    if (server > 0) {
      Run("stop");
      waitpid(server, nullptr, 0);
    }
    unsetenv("TAVRO_VTOKEN_ROOT");
  }

  // The arguments go to the shell unquoted, so they are split at spaces; the pipe is read to EOF
  // before pclose waits for the process.
  Outcome Run(const std::string& arguments) {
    const std::string command = std::string(TAVRO_VTOKEN_PATH) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    Outcome outcome{-1, {}};
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, got);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

  // The server's arguments come first ("serve" and the shared --store), then the test's own; argv
  // must end with nullptr.
  void Serve(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {TAVRO_VTOKEN_PATH, "serve", "--store", store});
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&server, TAVRO_VTOKEN_PATH, nullptr, nullptr, argv.data(), environ), 0);
    // wait 10 blocks until the server answers; this fatal assertion returns only from Serve, not
    // from the test.
    ASSERT_EQ(Run("wait 10").status, 0) << "the server did not start (can it mount FUSE?)";
  }

  // Returns the server's own exit code, which follows the overlap check (0 clean, 3 after an
  // overlap); zeroing server keeps TearDown from stopping it again.
  int StopServer() {
    EXPECT_EQ(Run("stop").status, 0);
    int status = 0;
    waitpid(server, &status, 0);
    server = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Declared before root and store, which are initialized from it in declaration order.
  TempDir dir{"tavro-vtoken-cli"};
  const std::string root = dir.Path().string() + "/root";
  const std::string store = dir.Path().string() + "/store";
  pid_t server = 0;
};

TEST_F(VtokenCliTest, ServesAndControlsTokens) {
  // Nodes are numbered from 1 in the order given, so add gets 3; each write is 530 bytes, a
  // report-ID byte plus a 529-byte frame.
  Serve({"--token", "2E41:7A15", "--plain", "1234:5678"});
  EXPECT_EQ(Run("list").out,
            "1 2E41:7A15 token plugged handshake=fresh requests=0 overlaps=0\n"
            "2 1234:5678 plain plugged handshake=- requests=0 overlaps=0\n");
  EXPECT_EQ(Run("add 5E93:6C02").out, "3\n");
  EXPECT_EQ(Run("env").out, "export TAVRO_HIDRAW_SYSFS=" + root +
                                "/sys\nexport TAVRO_HIDRAW_DEV=" + root + "/dev\n");
  EXPECT_NE(Run("show 3").out.find("ids: 5E93:6C02\n"), std::string::npos);

  const int fd = OpenNode(root + "/dev/hidraw1");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, AsReport(Handshake()).data(), 530), 530);
  EXPECT_EQ(ReadReport(fd, 2000).size(), 529u);
  const std::string shown = Run("show 1").out;
  EXPECT_NE(shown.find("requests: 1\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("handshakes: 1\n"), std::string::npos) << shown;

  // Under mute the write is still taken but no answer comes within 200 ms; a node that does not
  // exist or an unknown command gives exit status 1.
  EXPECT_EQ(Run("fault 1 mute").status, 0);
  ASSERT_EQ(write(fd, AsReport(Handshake()).data(), 530), 530);
  EXPECT_TRUE(ReadReport(fd, 200).empty());
  EXPECT_EQ(Run("fault 1 none").status, 0);
  EXPECT_EQ(Run("fault 9 mute").status, 1);
  EXPECT_EQ(Run("frobnicate").status, 1);

  // Removing a node deletes its sysfs entry, and a descriptor already open on it then reads EIO.
  EXPECT_EQ(Run("remove 1").status, 0);
  EXPECT_FALSE(fs::exists(root + "/sys/class/hidraw/hidraw1"));
  std::uint8_t buffer[600];
  EXPECT_EQ(read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  EXPECT_EQ(Run("check").out, "overlaps: 0\n");
  EXPECT_EQ(StopServer(), 0);
  // With no server, commands exit 2, and stopping removed the whole root.
  EXPECT_EQ(Run("list").status, 2);  // no server answers
  EXPECT_FALSE(fs::exists(root));

  // The stored tokens come back first, under their numbers.
  EXPECT_TRUE(fs::exists(store + "/001-2E41-7A15.vtoken"));
  EXPECT_TRUE(fs::exists(store + "/003-5E93-6C02.vtoken"));
  // Stored tokens 1 and 3 are restored under their old numbers, the new --token takes the next
  // free number, 4, and the plain device 2 does not return.
  Serve({"--token", "2E41:7A15"});
  EXPECT_EQ(Run("list").out,
            "1 2E41:7A15 token plugged handshake=fresh requests=0 overlaps=0\n"
            "3 5E93:6C02 token plugged handshake=fresh requests=0 overlaps=0\n"
            "4 2E41:7A15 token plugged handshake=fresh requests=0 overlaps=0\n");
  EXPECT_NE(Run("show 3").out.find("store: " + store + "/003-5E93-6C02.vtoken\n"),
            std::string::npos);
}

// With hold 200 in effect, two handshakes written back to back on separate descriptors of one node
// count as one overlap, so check exits 3 and so does the server.
TEST_F(VtokenCliTest, OverlappingExchangesFailTheCheck) {
  Serve({"--token", "2E41:7A15"});
  EXPECT_EQ(Run("hold 200").status, 0);
  const int a = OpenNode(root + "/dev/hidraw1");
  const int b = OpenNode(root + "/dev/hidraw1");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(write(a, AsReport(Handshake()).data(), 530), 530);
  ASSERT_EQ(write(b, AsReport(Handshake()).data(), 530), 530);
  close(a);
  close(b);
  const Outcome check = Run("check");
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.out, "overlaps: 1\n");
  EXPECT_EQ(StopServer(), 3);
}

}  // namespace
}  // namespace tavro::testing
