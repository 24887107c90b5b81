// SPDX-License-Identifier: BSD-2-Clause
// Helper process for the lock test: takes the named lock, signals that it holds it, and then
// releases it when told to, or waits to be terminated while holding it.
// Arguments: lock name, "held" event name, "release" event name.
#include <windows.h>

#include "platform/os.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const tavro::os::Ops& native = tavro::os::NativeOs();
  tavro::os::Handle lock = 0;
  if (native.createNamedLock(argv[1], &lock) != 0) return 3;
  if (native.waitLock(lock) == tavro::os::LockWait::Failed) return 4;
  HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
  if (held == nullptr || release == nullptr) return 5;
  SetEvent(held);
  if (WaitForSingleObject(release, INFINITE) != WAIT_OBJECT_0) return 6;
  native.releaseLock(lock);
  return 0;
}
