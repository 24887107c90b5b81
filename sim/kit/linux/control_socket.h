// SPDX-License-Identifier: BSD-2-Clause
// The control channel of the Linux token server: a Unix stream socket; the client writes one
// request and shuts its side down, the server answers and closes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavro::vhidraw {

// Nothing when no server answers at `path` within `waitMs`.
std::optional<std::string> CallControlSocket(const std::string& path, const std::string& request,
                                             std::uint32_t waitMs);

// A listening socket at `path` (a stale one is replaced); -1 with a message in *error.
int ListenControlSocket(const std::string& path, std::string* error);

// Waits up to `waitMs` for one client and answers it with `execute`. False when none came.
bool AnswerOneControlClient(int listener, std::uint32_t waitMs,
                            const std::function<std::string(const std::string&)>& execute);

}  // namespace tavro::vhidraw
