// SPDX-License-Identifier: BSD-2-Clause
// The server side of overlapped message-mode pipes, every wait cut short by a stop event.
#pragma once

#include <windows.h>

#include <string>

namespace tavro::winkit {

// A new instance of the named pipe; `first` fails when the name is served already. With
// `inboundQueue` false a client's write completes only once the server has read it, as a
// device takes an output report only when it is ready for one.
HANDLE CreateServerPipe(const std::string& path, bool first, bool inboundQueue);

// Waits for an overlapped operation to finish; when `stop` is set first, cancels it and
// returns false. `transferred` may be null.
bool WaitIo(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD* transferred);

// Waits for a client on the instance; false when `stop` was set or the pipe failed.
bool AwaitClient(HANDLE pipe, HANDLE event, HANDLE stop);

// Sleeps, waking at once when `stop` is set. False when stopped.
bool Pause(HANDLE stop, DWORD milliseconds);

}  // namespace tavro::winkit
