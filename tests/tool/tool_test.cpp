// SPDX-License-Identifier: BSD-2-Clause
// End-to-end runs of the tavro binary against a temporary simulated token store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kFactoryPin[] = "12345678";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps an argument in single quotes for the shell, writing each single quote inside it as '\''
// (close the quote, an escaped quote, reopen), so it's becomes 'it'\''s'. Tavro quotes each
// argument this way and then quotes the whole command once more for sh -c, so both levels must
// keep to this form.
std::string Quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The value of "key":... in one line of JSON output (text values without their quotes).
std::string JsonField(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = json.find(marker);
  if (at == std::string::npos) return {};
  std::size_t start = at + marker.size();
  if (json[start] == '"') return json.substr(start + 1, json.find('"', start + 1) - start - 1);
  return json.substr(start, json.find_first_of(",}]", start) - start);
}

class ToolTest : public ::testing::Test {
 protected:
  // Runs tavro --sim STORE ARGS with only the given TAVRO_* variables set and `input` on
  // standard input.
  Result Tavro(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, const std::string& input = {}) {
    // The input file is written on every run, even when it is empty. This way the tool never reads
    // the terminal the tests were started from.
    WriteText(dir_ / "in", input);
    // Clearing every TAVRO_* secret variable first keeps the runner's own environment from
    // supplying a PIN or key. PinChangesAndTheCredential relies on this when it expects status 2
    // with no secret given anywhere.
    std::string command =
        "unset TAVRO_SUPER_PIN TAVRO_CREDENTIAL TAVRO_NEW_SUPER_PIN TAVRO_USER_PIN "
        "TAVRO_CIPHER_KEY; ";
    for (const auto& [name, value] : env) command += "export " + name + "=" + Quoted(value) + "; ";
    command += Quoted(TAVRO_TOOL) + " --sim " + Quoted(store_.string());
    for (const std::string& arg : args) command += " " + Quoted(arg);
    // std::system returns the shell's wait status, not the tool's exit code. So the shell writes
    // $? to a file right after the tool ends, and that file is read back.
    command += " <" + Quoted((dir_ / "in").string()) + " >" + Quoted((dir_ / "out").string()) +
               " 2>" + Quoted((dir_ / "err").string()) + "; echo $? >" +
               Quoted((dir_ / "status").string());
    std::system(("sh -c " + Quoted(command)).c_str());
    Result run;
    // atoi stops at the trailing newline that echo writes, so "1\n" gives 1.
    run.status = std::atoi(ReadText(dir_ / "status").c_str());
    run.out = ReadText(dir_ / "out");
    run.err = ReadText(dir_ / "err");
    return run;
  }

  // The result is returned even when the status is not 0, so a test can keep checking output after
  // a failed expectation.
  Result Ok(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}, const std::string& input = {}) {
    Result run = Tavro(args, env, input);
    EXPECT_EQ(run.status, 0) << "tavro " << ::testing::PrintToString(args) << "\n" << run.err;
    return run;
  }

  static std::map<std::string, std::string> SuperPin(const std::string& pin = kFactoryPin) {
    return {{"TAVRO_SUPER_PIN", pin}};
  }

  // Members are initialised in the order they are declared, so temp_ must come before dir_ and
  // store_, which are built from its path. Each test gets a new fixture and so a new, empty store
  // directory.
  tavro::testing::TempDir temp_{"tavro-tool-test"};
  fs::path dir_ = temp_.Path();
  fs::path store_ = dir_ / "store";
};

TEST_F(ToolTest, DiscoveryIdentityAndIndicator) {
  const Result list = Ok({"--json", "list"});
  // A fresh store holds exactly one simulated token.
  EXPECT_EQ(JsonField(list.out, "count"), "1");
  const std::string uid = JsonField(list.out, "uid");
  EXPECT_THAT(uid, ::testing::MatchesRegex("[0-9a-f]{32}"));

  EXPECT_EQ(Ok({"uid"}).out, "uid: " + uid + "\n");
  EXPECT_THAT(Ok({"info"}).out, HasSubstr("info_low: 1001"));  // the simulated serial
  // The test expects 0x1ff to be reported as 255, keeping only its low eight bits (0x1ff & 0xff).
  EXPECT_THAT(Ok({"led", "0x1ff"}).out, HasSubstr("indicator set to 255"));
  EXPECT_THAT(Ok({"--uid", uid, "uid"}).out, HasSubstr(uid));

  // Thirty-two zeros is a well-formed uid that matches no token, so the run fails with status 1
  // rather than a usage error.
  const Result unknown = Tavro({"--uid", std::string(32, '0'), "uid"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("no token has the uid"));
}

TEST_F(ToolTest, AppIdNeedsALoginThenPersistsAndFinds) {
  // Without a login in the same run, setting the identifier is refused with error 5. The next
  // check shows that a login earlier on the same line is enough.
  const Result refused = Tavro({"appid", "set", "my-app"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("error 5, the token is not in the state"));

  EXPECT_THAT(Ok({"login", "--super", "appid", "set", "my-app"}, SuperPin()).out,
              HasSubstr("application identifier set to \"my-app\""));
  EXPECT_EQ(Ok({"appid", "get"}).out, "appid: my-app\n");
  EXPECT_THAT(Ok({"find", "my-app"}).out, HasSubstr("1 token has the application identifier"));
  EXPECT_THAT(Ok({"--appid", "my-app", "appid", "get"}).out, HasSubstr("my-app"));

  const Result none = Tavro({"find", "other-app"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("error 3, no token was found or accepted"));
}

TEST_F(ToolTest, FileWrittenInOneRunIsReadInTheNext) {
  // Offset 4088 plus 8 bytes ends at 4096. The later read from 4094 with no count returns exactly
  // two bytes (6677), which puts the end of file 2 at 4096.
  Ok({"file", "write", "2", "--offset", "4088", "--hex", "00 11 22 33 44 55 66 77"});
  EXPECT_EQ(Ok({"file", "read", "2", "--offset", "4088", "--count", "8"}).out,
            "0011223344556677\n");

  // Raw bytes from standard input, raw bytes out to a file, over more than one command.
  std::string data(1500, '\0');
  // i * 7 cut to a char runs through every byte value, including zero and bytes that are not text.
  // The round trip therefore only passes if --raw input and --out output carry binary data
  // unchanged.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Ok({"file", "write", "3", "--raw"}, {}, data);
  Ok({"file", "read", "3", "--count", "1500", "--raw", "--out", (dir_ / "copy").string()});
  EXPECT_EQ(ReadText(dir_ / "copy"), data);

  // Without --count a read runs to the end of the file.
  const Result json = Ok({"--json", "file", "read", "2", "--offset", "4094"});
  EXPECT_EQ(JsonField(json.out, "data"), "6677");
}

TEST_F(ToolTest, OutOfRangeTransfersAreRefusedWithCode2) {
  struct Case {
    std::vector<std::string> args;
  };
  // Each case goes past what the token accepts in an offset, a count, a file or a data length.
  // Each must be refused with error 2 rather than with a usage status.
  const Case cases[] = {
      {{"file", "write", "0", "--offset", "4090", "--text", "too long"}},
      {{"file", "read", "4", "--count", "1"}},
      {{"file", "read", "0", "--offset", "4097"}},
      {{"mem", "read", "--count", "513"}},
      {{"cipher", "encrypt", "--hex", "0011223344"}},
  };
  for (const Case& c : cases) {
    const Result run = Tavro(c.args);
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.err, HasSubstr("error 2, an argument or range was refused"))
        << ::testing::PrintToString(c.args);
  }
}

TEST_F(ToolTest, MemoryAreaRoundTrip) {
  Ok({"mem", "write", "--offset", "100", "--text", "memory!"});
  // Reading from 99 for 9 bytes brackets the 7 bytes written at 100 to 106 with one untouched zero
  // byte on each side. The expected hex is 00, then "memory!", then 00.
  EXPECT_EQ(Ok({"mem", "read", "--offset", "99", "--count", "9"}).out, "006d656d6f72792100\n");
}

TEST_F(ToolTest, CipherNeedsAKeyAndRoundTrips) {
  // Setting a key without a login is refused before anything is stored.
  const Result locked = Tavro({"cipher", "set-key", "--key", "k"});
  EXPECT_EQ(locked.status, 1);
  EXPECT_THAT(locked.err, HasSubstr("cipher key was not stored"));

  Ok({"login", "--super", "cipher", "set-key"},
     {{"TAVRO_SUPER_PIN", kFactoryPin}, {"TAVRO_CIPHER_KEY", "sixteen byte key"}});
  const std::string plain =
      "0011223344556677"
      "8899aabbccddeeff";
  const std::string enciphered = Ok({"cipher", "encrypt", "--hex", plain}).out;
  EXPECT_THAT(enciphered, ::testing::MatchesRegex("[0-9a-f]{32}\n"));
  EXPECT_NE(enciphered, plain + "\n");
  // The decrypt step reads the encrypt step's output, newline included, from standard input.
  EXPECT_EQ(Ok({"cipher", "decrypt"}, {}, enciphered).out, plain + "\n");
}

TEST_F(ToolTest, PinChangesAndTheCredential) {
  // The user PIN from standard input, the new credential printed.
  const Result set = Ok({"login", "--super", "set-user-pin"}, SuperPin(), "user-pin-42\n");
  const std::string credential = JsonField(
      Ok({"--json", "login", "--super", "set-user-pin", "--new-pin", "user-pin-42"}, SuperPin())
          .out,
      "credential");
  EXPECT_THAT(credential, ::testing::MatchesRegex("[0-9a-f]{8}(:[0-9a-f]{8}){3}"));
  EXPECT_THAT(set.out, HasSubstr(credential));  // the same PIN gives the same credential

  EXPECT_THAT(
      Ok({"login", "appid", "set", "by-user", "logout"}, {{"TAVRO_CREDENTIAL", credential}}).out,
      HasSubstr("logged out"));
  // A wrong credential is well-formed, so the token is asked and one try is used up: 4 of 5
  // remain.
  const Result wrong = Tavro({"login", "--credential", "1:2:3:4"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("4 of 5 credential tries left"));

  // Once the super PIN is changed, the factory PIN is refused and only the new PIN logs in.
  Ok({"login", "--super", "set-super-pin", "--new-pin", "new-super"}, SuperPin());
  EXPECT_EQ(Tavro({"login", "--super"}, SuperPin()).status, 1);
  Ok({"login", "--super"}, SuperPin("new-super"));

  // No secret given anywhere: refused as a usage error, nothing asked of the token.
  EXPECT_EQ(Tavro({"login", "--super"}).status, 2);

  // Neither the prompted PIN nor the factory PIN may be echoed on either output stream.
  for (const Result& run : {set, wrong}) {
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("user-pin-42")));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(kFactoryPin)));
  }
}

TEST_F(ToolTest, WrongSuperPinSaysWhyAndCounts) {
  const Result wrong = Tavro({"login", "--super", "--pin", "wrong-pin"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("the token refused the super PIN: error 505, "));
  // The stack lists both codes the failed login pushed, oldest first, beside the result value.
  EXPECT_THAT(wrong.err, HasSubstr("result 6; error stack (oldest first): 505 106"));
  EXPECT_THAT(wrong.err, HasSubstr("4 of 5 super PIN tries left"));
  EXPECT_THAT(wrong.out + wrong.err, Not(HasSubstr("wrong-pin")));

  const Result json = Tavro({"--json", "login", "--super"}, SuperPin("still-wrong"));
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(JsonField(json.out, "error"), "505");
  EXPECT_EQ(JsonField(json.out, "result"), "6");

  // Two wrong super PINs so far (the option run and the JSON run) leave 3 of 5 tries.
  EXPECT_EQ(JsonField(Ok({"--json", "sim", "list"}).out, "super_pin_tries_left"), "3");
  Ok({"login", "--super"}, SuperPin());  // a right PIN fills the counter again
  EXPECT_EQ(JsonField(Ok({"--json", "sim", "list"}).out, "super_pin_tries_left"), "5");
}

TEST_F(ToolTest, TooManyWrongTriesLockTheToken) {
  // Five wrong PINs use up the counter. After that even the factory PIN is refused with error 506,
  // and only sim reset makes the token usable again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Tavro({"login", "--super"}, SuperPin("bad")).status, 1);
  const Result locked = Tavro({"login", "--super"}, SuperPin());
  EXPECT_EQ(locked.status, 1);
  EXPECT_THAT(locked.err, HasSubstr("error 506, "));
  EXPECT_THAT(locked.err, HasSubstr("0 of 5 super PIN tries left (locked)"));
  EXPECT_THAT(Ok({"sim", "list"}).out, HasSubstr("super_pin_locked: yes"));

  Ok({"sim", "reset"});
  Ok({"login", "--super"}, SuperPin());
}

TEST_F(ToolTest, DamagedStoreIsRefusedAndLeftAsItWas) {
  Ok({"file", "write", "0", "--text", "keep me"});
  const fs::path file = store_ / "token-1001.store";
  std::string bytes = ReadText(file);
  ASSERT_GT(bytes.size(), 100u);
  // Flipping one bit (0x40) in the middle of the store file must be caught as damage.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
  WriteText(file, bytes);

  // Both a discovery and a simulator listing must refuse the damaged file and leave its bytes
  // exactly as they were.
  for (const auto& args : {std::vector<std::string>{"list"}, {"sim", "list"}}) {
    const Result run = Tavro(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("damaged"));
    EXPECT_EQ(ReadText(file), bytes) << "the store file was changed";
  }
  EXPECT_THAT(Tavro({"uid"}).err, HasSubstr("token-1001.store is left as it was"));

  // Resetting serial 1001 rebuilds its store blank, so file 0 reads zeros and "keep me" is gone.
  Ok({"sim", "reset", "--serial", "1001"});
  EXPECT_EQ(Ok({"file", "read", "0", "--count", "4"}).out, "00000000\n");
}

TEST_F(ToolTest, SimulatedTokensCanBeAddedSelectedAndRemoved) {
  Ok({"sim", "add"});
  Ok({"sim", "add", "--serial", "7"});
  EXPECT_EQ(JsonField(Ok({"--json", "list"}).out, "count"), "3");
  // Index 0 names the token added last, with serial 7, while index 2 is serial 1002. So indexes do
  // not follow the order in which tokens were added.
  EXPECT_THAT(Ok({"--index", "0", "info"}).out, HasSubstr("info_low: 7"));
  EXPECT_THAT(Ok({"--index", "2", "info"}).out, HasSubstr("info_low: 1002"));
  EXPECT_EQ(Tavro({"--index", "3", "uid"}).status, 1);

  for (const char* serial : {"7", "1001", "1002"}) Ok({"sim", "remove", serial});
  const Result none = Tavro({"list"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("error 3, no token was found or accepted"));
  // Removing a serial a second time fails, because it is already gone.
  EXPECT_EQ(Tavro({"sim", "remove", "1001"}).status, 1);
}

TEST_F(ToolTest, StepsOnOneLineShareTheLoginUntilLogout) {
  // Steps on one line share one open token and login. After logout the second appid set is
  // refused, and the error names the step that failed.
  const Result run =
      Tavro({"login", "--super", "appid", "set", "a", "logout", "appid", "set", "b"}, SuperPin());
  EXPECT_EQ(run.status, 1);  // the logout ended the login
  EXPECT_THAT(run.out, HasSubstr("logged out"));
  EXPECT_THAT(run.err, HasSubstr("tavro: appid set:"));
  EXPECT_EQ(Ok({"appid", "get"}).out, "appid: a\n");
}

TEST_F(ToolTest, CommandLineMistakesAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{}, 2, "say what to do"},
      {{"frobnicate"}, 2, "unknown step"},
      {{"file"}, 2, "file needs one of: read, write"},
      {{"file", "read"}, 2, "file read needs FILE"},
      {{"led", "bright"}, 2, "must be a number"},
      {{"uid", "--bogus"}, 2, "unknown option --bogus"},
      {{"file", "write", "0", "--hex", "abc"}, 2, "odd number"},
      {{"login", "--credential", "nothex"}, 2, "four hexadecimal words"},
      {{"--help"}, 0, "usage: tavro"},
      {{"--version"}, 0, "tavro " TAVRO_VERSION "\n"},
      {{"watch", "--count", "0"}, 2, "--count must be a number from 1 up"},
      {{"watch", "--count", "many"}, 2, "--count must be a number"},
      {{"watch", "--timeout", "-1"}, 2, "--timeout must be a number of seconds"},
  };
  // Usage mistakes end with status 2 and help ends with 0. The expected text may appear on either
  // stream.
  for (const Case& c : cases) {
    const Result run = Tavro(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_THAT(run.out + run.err, HasSubstr(c.says)) << ::testing::PrintToString(c.args);
  }
  // Every step, including two-word steps split into separate arguments here, prints its own usage
  // line for --help with status 0.
  for (const char* step :
       {"list",         "devices",   "watch",          "find",           "uid",
        "info",         "led",       "login",          "logout",         "set-super-pin",
        "set-user-pin", "appid get", "appid set",      "file read",      "file write",
        "mem read",     "mem write", "cipher set-key", "cipher encrypt", "cipher decrypt",
        "sim list",     "sim add",   "sim remove",     "sim reset"}) {
    std::vector<std::string> args;
    std::istringstream words(step);
    for (std::string word; words >> word;) args.push_back(word);
    args.push_back("--help");
    const Result run = Tavro(args);
    EXPECT_EQ(run.status, 0) << step;
    EXPECT_THAT(run.out, HasSubstr(std::string("usage: tavro [global options] ") + step)) << step;
  }
}

TEST_F(ToolTest, DevicesListsWithoutEndingALogin) {
  const Result before = Ok({"--json", "devices"});
  EXPECT_EQ(JsonField(before.out, "count"), "1");
  EXPECT_EQ(JsonField(before.out, "vid_pid"), "2e41:7a15");
  EXPECT_EQ(JsonField(before.out, "access"), "ok");
  EXPECT_EQ(JsonField(before.out, "open"), "false");

  // A step before it on the line opened the token: this run's handle is shown.
  const Result opened = Ok({"--json", "uid", "devices"});
  // Once uid has opened the token earlier on the line, devices reports it as open along with its
  // handle.
  EXPECT_THAT(opened.out, HasSubstr("\"open\":true,\"handle\":"));

  // The login survives a listing, where a discovery ends it.
  Ok({"login", "--super", "devices", "appid", "set", "after-devices"}, SuperPin());
  EXPECT_EQ(Ok({"appid", "get"}).out, "appid: after-devices\n");
  // A list on the line ends the login, so the appid set after it is refused and the run fails.
  EXPECT_EQ(Tavro({"login", "--super", "list", "appid", "set", "after-list"}, SuperPin()).status,
            1);

  Ok({"sim", "add"});
  EXPECT_THAT(Ok({"devices"}).out, HasSubstr("2 tokens plugged in\n"));
}

TEST_F(ToolTest, WatchEndsAtItsTimeOutAndSaysWhenTooFewChangesCame) {
  const Result quiet = Ok({"--json", "watch", "--timeout", "1"});
  // With no changes in one second, the watch still succeeds and its closing line says it ended at
  // the timeout.
  EXPECT_EQ(quiet.out, "{\"step\":\"watch\",\"ok\":true,\"changes\":0,\"ended\":\"timeout\"}\n");
  EXPECT_THAT(quiet.err, HasSubstr("watching: 1 token plugged in"));

  // Asking for one change and seeing none in the time allowed fails with status 1 and nothing on
  // standard output.
  const Result tooFew = Tavro({"watch", "--count", "1", "--timeout", "1"});
  EXPECT_EQ(tooFew.status, 1);
  EXPECT_EQ(tooFew.out, "");
  EXPECT_THAT(tooFew.err, HasSubstr("saw 0 of 1 changes in 1 s"));
}

// Ctrl-C ends a watch with no limit cleanly: status 0 and its closing line.
TEST_F(ToolTest, WatchEndsCleanlyOnInterrupt) {
  // The store must already exist, so that the watch's "watching:" line is not held up by creating
  // it.
  Ok({"sim", "list"});  // the store exists before the watch starts
  const std::string out = (dir_ / "watch.out").string();
  const std::string err = (dir_ / "watch.err").string();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args{TAVRO_TOOL, "--sim", store_.string(), "--json", "watch"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, TAVRO_TOOL, &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  bool watching = false;
  // The standard error file is polled every 20 ms for up to about 10 s, until the watch says it
  // has started.
  for (int i = 0; i < 500 && !watching; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watching = ReadText(err).find("watching:") != std::string::npos;
  }
  // The signal and the wait come before the assertion. This way the child is stopped and reaped
  // even when the watch never started.
  kill(pid, SIGINT);
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(watching) << ReadText(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(ReadText(out),
            "{\"step\":\"watch\",\"ok\":true,\"changes\":0,\"ended\":\"interrupted\"}\n");
}

}  // namespace
