// SPDX-License-Identifier: BSD-2-Clause
#include "server_pipe.h"

namespace tavro::winkit {
namespace {
// This is the buffer size for each direction. CreateServerPipe passes 0 for the inbound side when
// writes must not queue.
constexpr DWORD kPipeBuffer = 65536;
}  // namespace

HANDLE CreateServerPipe(const std::string& path, bool first, bool inboundQueue) {
  const DWORD openMode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  // The pipe is overlapped, so that every wait can go through WaitIo and be cut short by stop. It
  // is message-typed, so that each client write arrives as one read.
  return CreateNamedPipeA(
      path.c_str(), openMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
      PIPE_UNLIMITED_INSTANCES, kPipeBuffer, inboundQueue ? kPipeBuffer : 0, 0, nullptr);
}

bool WaitIo(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD* transferred) {
  HANDLE events[2] = {overlapped.hEvent, stop};
  // Any result other than the I/O event cancels the operation: a set stop event or a failed wait.
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
    CancelIo(pipe);
    DWORD ignored = 0;
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);  // the buffer stays ours until then
    return false;
  }
  DWORD got = 0;
  // The event is already signalled, so this does not block. The count is stored even on failure,
  // for example ERROR_MORE_DATA with a partial message.
  const BOOL ok = GetOverlappedResult(pipe, &overlapped, &got, FALSE);
  if (transferred != nullptr) *transferred = got;
  return ok != 0;
}

bool AwaitClient(HANDLE pipe, HANDLE event, HANDLE stop) {
  for (;;) {
    // Checked on every round, so that clients that keep arriving and leaving cannot keep the loop
    // going once stop is set.
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    if (ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD error = GetLastError();
    // The client connected before this call. No event is signalled in that case, so the function
    // succeeds at once.
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error == ERROR_NO_DATA) {  // came and went already
      DisconnectNamedPipe(pipe);
      continue;
    }
    if (error != ERROR_IO_PENDING) return false;
    // On false, the loop repeats. If stop caused it, the check at the top of the loop ends it.
    if (WaitIo(pipe, overlapped, stop, nullptr)) return true;
  }
}

bool Pause(HANDLE stop, DWORD milliseconds) {
  // A zero delay returns true without looking at stop, even when stop is already set.
  return milliseconds == 0 || WaitForSingleObject(stop, milliseconds) == WAIT_TIMEOUT;
}

}  // namespace tavro::winkit
