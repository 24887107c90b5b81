// SPDX-License-Identifier: BSD-2-Clause
// The steps of the tool, one function each; the table in step_table.cpp names them.
#pragma once

#include <optional>

#include "command_line.h"
#include "report.h"
#include "session.h"

namespace tavro::tool {

using Outcome = std::optional<Failure>;

// Tokens: discovery, identity, indicator.
Outcome RunList(Session& session, const Step& step, Report& report);
Outcome RunFind(Session& session, const Step& step, Report& report);
Outcome RunUid(Session& session, const Step& step, Report& report);
Outcome RunInfo(Session& session, const Step& step, Report& report);
Outcome RunLed(Session& session, const Step& step, Report& report);

// Tokens plugged in, and their comings and goings, without a session.
Outcome RunDevices(Session& session, const Step& step, Report& report);
Outcome RunWatch(Session& session, const Step& step, Report& report);

// PINs, login, logout.
Outcome RunLogin(Session& session, const Step& step, Report& report);
Outcome RunLogout(Session& session, const Step& step, Report& report);
Outcome RunSetSuperPin(Session& session, const Step& step, Report& report);
Outcome RunSetUserPin(Session& session, const Step& step, Report& report);

// Application identifier, data files, memory, cipher.
Outcome RunAppIdGet(Session& session, const Step& step, Report& report);
Outcome RunAppIdSet(Session& session, const Step& step, Report& report);
Outcome RunFileRead(Session& session, const Step& step, Report& report);
Outcome RunFileWrite(Session& session, const Step& step, Report& report);
Outcome RunMemRead(Session& session, const Step& step, Report& report);
Outcome RunMemWrite(Session& session, const Step& step, Report& report);
Outcome RunCipherSetKey(Session& session, const Step& step, Report& report);
Outcome RunCipherEncrypt(Session& session, const Step& step, Report& report);
Outcome RunCipherDecrypt(Session& session, const Step& step, Report& report);

// Simulated tokens.
Outcome RunSimList(Session& session, const Step& step, Report& report);
Outcome RunSimAdd(Session& session, const Step& step, Report& report);
Outcome RunSimRemove(Session& session, const Step& step, Report& report);
Outcome RunSimReset(Session& session, const Step& step, Report& report);

}  // namespace tavro::tool
