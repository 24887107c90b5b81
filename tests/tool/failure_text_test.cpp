// SPDX-License-Identifier: BSD-2-Clause
// What a failed step tells the user about the system's own error: its number and text beside
// the library's code when the codes come from a system call, nothing when they do not, and
// for an exchange lock this account cannot open, the lock file and the entry that creates it.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "report.h"
#include "session.h"
#include "system_error.h"

namespace {

using tavro::tool::Failure;
using tavro::tool::GlobalOptions;
using tavro::tool::Session;
using tavro::tool::SystemNumbering;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SystemErrorText, NamesTheSystemsOwnText) {
  struct Case {
    std::int32_t number;
    SystemNumbering numbering;
    const char* text;
  };
  const Case cases[] = {
      {EACCES, SystemNumbering::kPosix, "permission denied"},
      {ENODEV, SystemNumbering::kPosix, "no such device"},
      {1167, SystemNumbering::kWindows, "the device is not connected"},
      {5, SystemNumbering::kWindows, "access is denied"},
      {424242, SystemNumbering::kWindows, "unknown system error 424242"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavro::tool::SystemErrorText(c.number, c.numbering), c.text) << c.number;
  }
}

TEST(SystemErrorText, OnlyCodesOfFailedSystemCallsCarryIt) {
  using Codes = std::vector<std::int32_t>;
  EXPECT_TRUE(tavro::tool::CodesComeFromSystem(Codes{tavro::kErrorReadReport, 103}));
  EXPECT_TRUE(tavro::tool::CodesComeFromSystem(Codes{tavro::kErrorExchangeLock}));
  // A refusal by the token, or a handle the library does not know, says nothing of the system.
  EXPECT_FALSE(tavro::tool::CodesComeFromSystem(Codes{505, 106}));
  EXPECT_FALSE(tavro::tool::CodesComeFromSystem(Codes{tavro::kErrorUnknownHandle, 5}));
  EXPECT_FALSE(tavro::tool::CodesComeFromSystem(Codes{}));
}

// A failure as the library leaves it: the codes pushed with the system's number at hand.
Failure FailedCall(std::vector<std::int32_t> codes, int systemNumber) {
  Session::BeginCall();
  for (std::int32_t code : codes) {
    errno = systemNumber;
    tavro::PushError(code);
  }
  Failure failure = Session::CallFailure("no token found", 1, false);
  Session::BeginCall();
  return failure;
}

TEST(FailureText, ShowsTheSystemErrorBesideTheCode) {
  Failure failure = FailedCall({tavro::kErrorReadReport, 103}, ENODEV);
  Session(GlobalOptions{}).ExplainSystemError(failure);
  const std::string text = tavro::tool::FailureText("uid", failure);
  EXPECT_THAT(text, HasSubstr("error 20, "));
  EXPECT_THAT(text, HasSubstr("system error " + std::to_string(ENODEV) + ": no such device\n"));
  EXPECT_THAT(tavro::tool::FailureJson("uid", failure),
              HasSubstr("\"system_error\":" + std::to_string(ENODEV) +
                        ",\"system_text\":\"no such device\""));
}

TEST(FailureText, LeavesAStaleSystemErrorOut) {
  Failure failure = FailedCall({505, 106}, ENOENT);
  Session(GlobalOptions{}).ExplainSystemError(failure);
  EXPECT_FALSE(failure.systemError);
  EXPECT_THAT(tavro::tool::FailureText("login", failure), Not(HasSubstr("system error")));
}

TEST(FailureText, ALockThisAccountCannotOpenIsNamedNotNoToken) {
  Failure failure = FailedCall({tavro::kErrorExchangeLock, 3}, EACCES);
  Session(GlobalOptions{}).ExplainSystemError(failure);
  const std::string text = tavro::tool::FailureText("list", failure);
  EXPECT_THAT(text, Not(HasSubstr("no token found")));
  EXPECT_THAT(text, HasSubstr("error 108, "));
  EXPECT_THAT(text, HasSubstr("permission denied on /"));
  EXPECT_THAT(text, HasSubstr("Global_88A7EDCC-C916-48be-8127-A10B245FCFF0.lock"));
  EXPECT_THAT(text, HasSubstr(tavro::tool::kLockTmpfilesEntry));
}

TEST(FailureText, ALockOnTheSimulatedMachineIsItsNamedMutex) {
  Failure failure = FailedCall({tavro::kErrorExchangeLock}, 5);
  GlobalOptions simulated;
  simulated.simDir = "unused";
  Session(simulated).ExplainSystemError(failure);
  const std::string text = tavro::tool::FailureText("uid", failure);
  EXPECT_THAT(text, HasSubstr("system error 5: access is denied\n"));
  EXPECT_THAT(text, HasSubstr("named lock Global\\88A7EDCC"));
  EXPECT_THAT(text, Not(HasSubstr("tmpfiles")));
}

}  // namespace
