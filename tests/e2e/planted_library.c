/* SPDX-License-Identifier: BSD-2-Clause */
/* A library planted where a program must never load it from (the current directory, a folder
 * on PATH) under the name of a private HID library. It has no entry points of its own; when it
 * is loaded it leaves a file beside itself, its own name with ".ran" added, as evidence. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char path[MAX_PATH + 8];
  DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  lstrcatA(path, ".ran");
  HANDLE marker =
      CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return TRUE;
}
