// SPDX-License-Identifier: BSD-2-Clause
// One request to a token server over its control pipe: a text command in one message, a text
// answer in one message ("ok" or "error ...", then the details).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavro::winkit {

// Nothing when no server of this instance answers within `waitMs`.
std::optional<std::string> CallControl(const std::string& instance, const std::string& request,
                                       std::uint32_t waitMs);

}  // namespace tavro::winkit
