// SPDX-License-Identifier: BSD-2-Clause
// Discovery, identity and the indicator.
#include <array>
#include <string>

#include "data_io.h"
#include "steps.h"
#include "tavromgr.h"
#include "walk_troubles.h"

namespace tavro::tool {
namespace {

// Joins the eight values in decimal, with one space before every value but the first. For example,
// {1,2,0,0,0,0,0,0} gives "1 2 0 0 0 0 0 0".
std::string ByteList(const std::array<std::uint32_t, 8>& values) {
  std::string out;
  for (std::uint32_t value : values) {
    if (!out.empty()) out += ' ';
    out += std::to_string(value);
  }
  return out;
}

// What discovery knows of one token; a part that cannot be read is left out and noted.
void DescribeToken(std::int32_t handle, Report& item) {
  // The uid and appid buffers are zero-filled and hold 33 chars. Each text is added only when its
  // call returns 0, so an unreadable part is simply absent from the item.
  item.Number("handle", handle);
  std::array<char, 33> uid{};
  if (TavroGetUid(handle, uid.data()) == 0) item.Text("uid", uid.data());
  std::array<char, 33> appId{};
  if (TavroGetAppID(handle, appId.data()) == 0) item.Text("appid", appId.data());
  std::uint32_t infoLow = 0, infoHigh = 0;
  std::array<std::uint32_t, 8> infoBytes{};
  Bytes caps(32);
  const std::int32_t capsResult =
      TavroGetDevCaps(handle, &infoLow, caps.data(), infoBytes.data(), &infoHigh);
  // A result of 1 means the device information could not be read, so the info fields are skipped.
  // Any other result shows them. The caps block is shown only on a full success (0), so a result
  // of 2, for example, shows the info fields without caps.
  if (capsResult != 1) {
    item.Number("info_low", infoLow);
    item.Text("info_bytes", ByteList(infoBytes));
    item.Number("info_high", infoHigh);
  }
  // The hex text of the 32 caps bytes is cut to at most 64 characters.
  if (capsResult == 0) item.Text("caps", FormatHex(caps, 0).substr(0, 64));
}

// Writes one item per handle, with index 0 to count-1. count is taken to be no more than the 32
// handles the array holds.
Outcome FoundTokens(const std::array<std::int32_t, 32>& handles, std::int32_t count,
                    Report& report) {
  report.Number("count", count);
  Report& list = report.List("tokens");
  for (std::int32_t i = 0; i < count; ++i) {
    Report& item = list.Item();
    item.Number("index", i);
    DescribeToken(handles[i], item);
  }
  return std::nullopt;
}

}  // namespace

Outcome RunList(Session& session, const Step&, Report& report) {
  // PlugTokens runs before the walk, and BeginCall runs immediately before the library call.
  // Troubles are read right after TavroFindAll, so they describe the walk just done.
  if (auto failure = session.PlugTokens()) return failure;
  std::array<std::int32_t, 32> handles{};
  std::int32_t count = 0;
  Session::BeginCall();
  const std::int32_t result = TavroFindAll(handles.data(), &count);
  session.Forget();
  // Tokens that are plugged in but could not be used, and why (say, no udev rule).
  const std::vector<std::string> troubles = TroubleLines(LatestWalkTroubles());
  // On failure the troubles are added to the failure's notes. This way a user whose tokens are
  // plugged in but unusable sees why, not just "no token found".
  if (result != 0) {
    Failure failure = Session::CallFailure("no token found", result, false);
    failure.notes.insert(failure.notes.end(), troubles.begin(), troubles.end());
    return failure;
  }
  report.SetMessage(std::to_string(count) + (count == 1 ? " token" : " tokens"));
  // The "not_opened" list appears only when some node was found but could not be used, even if
  // other tokens were listed.
  if (!troubles.empty()) {
    Report& unused = report.List("not_opened");
    for (const std::string& line : troubles) unused.TextItem(line);
  }
  return FoundTokens(handles, count, report);
}

Outcome RunFind(Session& session, const Step& step, Report& report) {
  if (auto failure = session.PlugTokens()) return failure;
  std::array<std::int32_t, 32> handles{};
  std::int32_t count = 0;
  Session::BeginCall();
  // The step's first argument is the application identifier passed to TavroFind. It is quoted back
  // in both the failure and the success message.
  const std::int32_t result = TavroFind(step.args[0].c_str(), handles.data(), &count);
  session.Forget();
  if (result != 0) {
    return Session::CallFailure("no token has the application identifier \"" + step.args[0] + "\"",
                                result, true);
  }
  report.SetMessage(std::to_string(count) + (count == 1 ? " token has" : " tokens have") +
                    " the application identifier \"" + step.args[0] + "\"");
  return FoundTokens(handles, count, report);
}

Outcome RunUid(Session& session, const Step&, Report& report) {
  std::int32_t handle = 0;
  // Works on the token the session has selected. A session failure, such as no selection, is
  // returned before any library call.
  if (auto failure = session.Selected(&handle)) return failure;
  std::array<char, 33> uid{};
  Session::BeginCall();
  const std::int32_t result = TavroGetUid(handle, uid.data());
  if (result != 0) return Session::CallFailure("cannot read the uid", result, true);
  report.Text("uid", uid.data());
  return std::nullopt;
}

Outcome RunInfo(Session& session, const Step&, Report& report) {
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  // The existence check runs first, so a token that is gone is reported as "does not answer"
  // rather than as a capability failure. Each library call gets its own BeginCall.
  Session::BeginCall();
  const std::int32_t exists = TavroCheckExist(handle);
  if (exists != 0) return Session::CallFailure("the token does not answer", exists, true);
  std::uint32_t infoLow = 0, infoHigh = 0;
  std::array<std::uint32_t, 8> infoBytes{};
  Bytes caps(32);
  Session::BeginCall();
  const std::int32_t result =
      TavroGetDevCaps(handle, &infoLow, caps.data(), infoBytes.data(), &infoHigh);
  // Unlike the listing, any nonzero result fails this step. A result of 1 means the device
  // information is unreadable; any other nonzero result means the capability block is unreadable.
  if (result != 0) {
    return Session::CallFailure(
        result == 1 ? "cannot read the device information" : "cannot read the capability block",
        result, false);
  }
  report.Number("handle", handle);
  report.Bool("answers", true);
  report.Number("info_low", infoLow);
  report.Text("info_bytes", ByteList(infoBytes));
  report.Number("info_high", infoHigh);
  report.Text("caps", FormatHex(caps, 0).substr(0, 64));
  return std::nullopt;
}

Outcome RunLed(Session& session, const Step& step, Report& report) {
  // The value is parsed before a token is selected, so a non-number fails as a usage error without
  // touching the session.
  auto value = ParseSigned(step.args[0]);
  if (!value) return UsageFailure("the indicator value must be a number, not " + step.args[0]);
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  const std::int32_t result = TavroLed(handle, static_cast<std::int32_t>(*value));
  if (result != 0) return Session::CallFailure("the indicator was not set", result, true);
  // The full value is passed to TavroLed, but only its low 8 bits are reported. For example, 257
  // gives "indicator set to 1".
  report.SetMessage("indicator set to " + std::to_string(*value & 0xFF));
  report.Number("led", *value & 0xFF);
  return std::nullopt;
}

}  // namespace tavro::tool
