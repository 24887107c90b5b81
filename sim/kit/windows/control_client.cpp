// SPDX-License-Identifier: BSD-2-Clause
#include "control_client.h"

#include <windows.h>

#include <vector>

#include "vtoken_names.h"

namespace tavro::winkit {

// Connects to the instance's control pipe, sends the request as one message and reads the whole
// answer. It returns nothing on timeout, on a failed or short write, or when a read fails with
// anything but more data pending.
std::optional<std::string> CallControl(const std::string& instance, const std::string& request,
                                       std::uint32_t waitMs) {
  const std::string path = ControlPipePath(instance);
  const DWORD start = GetTickCount();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    // The unsigned tick subtraction stays right when GetTickCount wraps. With a waitMs of 0 there
    // is exactly one attempt to open the pipe.
    if (GetTickCount() - start >= waitMs) return std::nullopt;
    // Busy instances free up in microseconds; an absent server may still be starting.
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeA(path.c_str(), 50);
    } else {
      Sleep(20);
    }
  }
  // In message read mode, an answer longer than the 64 KiB buffer makes ReadFile fail with
  // ERROR_MORE_DATA, so the loop below appends piece after piece until the last read succeeds.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);

  std::optional<std::string> answer;
  DWORD written = 0;
  if (WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) &&
      written == request.size()) {
    std::string text;
    std::vector<char> buffer(65536);
    for (;;) {
      DWORD got = 0;
      BOOL ok = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
      text.append(buffer.data(), got);
      if (ok) {
        answer = std::move(text);
        break;
      }
      // Any other failure drops the partial text, and the call returns no answer.
      if (GetLastError() != ERROR_MORE_DATA) break;
    }
  }
  CloseHandle(pipe);
  return answer;
}

}  // namespace tavro::winkit
