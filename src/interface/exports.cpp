// SPDX-License-Identifier: BSD-2-Clause
// The twenty exported functions. Each holds the library lock for the whole call, refuses
// missing memory, runs one device operation and forms its result.
#include <mutex>

#include "crypto/wipe.h"
#include "protocol/token_commands.h"
#include "errors/error_codes.h"
#include "errors/error_stack.h"
#include "operations/operations.h"
#include "platform/os.h"
#include "tavromgr.h"

namespace {

// The library's process-wide state (device table, error stack) is not re-entrant. The OS
// layer's lock rather than std::mutex keeps the thread runtime out of the DLL.
struct LibraryLock {
  // The object holds no state. Every guard forwards to the OS layer's library lock, the same one
  // the other export file takes, so calls through either file exclude each other.
  void lock() { tavro::os::LockLibrary(); }
  void unlock() { tavro::os::UnlockLibrary(); }
};
// One instance per file is enough, since lock and unlock only forward to the OS layer.
LibraryLock g_libraryLock;

using Guard = std::lock_guard<LibraryLock>;

// A NULL where memory is needed: code 2, nothing sent; the caller returns `failure`.
template <typename... Pointers>
bool Missing(const Pointers*... pointers) {
  // The fold is true only when every pointer is non-null; with one pointer it is a plain null
  // test.
  if (((pointers != nullptr) && ...)) return false;
  // Code 2 is pushed once, however many of the pointers are null.
  tavro::PushError(tavro::kErrorBadArgument);
  return true;
}

// Exports that return through this hand their result to ErrorStackResult. Those that return the
// operation's number directly, such as TavroFindAll, TavroGetDevCaps and the PIN calls, bypass it.
std::int32_t StackResult(std::int32_t operationResult) {
  return tavro::ErrorStackResult(operationResult);
}

}  // namespace

extern "C" {

int32_t TAVRO_CALL TavroFindAll(int32_t* handles, int32_t* count) {
  Guard guard(g_libraryLock);
  // When count is usable it is still set to 0, so a caller that reads only count sees no handles.
  if (Missing(handles, count)) {
    if (count != nullptr) *count = 0;
    return 1;
  }
  // The discovery's own number is returned directly, not passed through StackResult as TavroFind's
  // is.
  return tavro::FindAllTokens(handles, count);
}

int32_t TAVRO_CALL TavroFind(const char* appId, int32_t* handles, int32_t* count) {
  Guard guard(g_libraryLock);
  if (Missing(appId, handles, count)) {
    if (count != nullptr) *count = 0;
    return StackResult(1);
  }
  // The text is first turned into the zero-padded 32-byte field, so only tokens whose stored field
  // matches in all 32 bytes are kept. A text longer than 32 bytes is cut at 32.
  return StackResult(tavro::FindTokens(tavro::MakeAppIdField(appId), handles, count));
}

int32_t TAVRO_CALL TavroCheckExist(int32_t handle) {
  Guard guard(g_libraryLock);
  return StackResult(tavro::CheckExist(handle));
}

int32_t TAVRO_CALL TavroGetDevCaps(int32_t handle, uint32_t* infoLow, uint8_t* caps32,
                                   uint32_t* infoBytes8, uint32_t* infoHigh) {
  Guard guard(g_libraryLock);
  // ReadDevCaps' 0, 1 or 2 is returned as it stands; 2 means the information outputs were already
  // filled.
  if (Missing(infoLow, caps32, infoBytes8, infoHigh)) return 1;
  return tavro::ReadDevCaps(handle, infoLow, caps32, infoBytes8, infoHigh);
}

int32_t TAVRO_CALL TavroGetUid(int32_t handle, char* uid33) {
  Guard guard(g_libraryLock);
  if (Missing(uid33)) return StackResult(1);
  return StackResult(tavro::ReadIdentity(handle, uid33));
}

int32_t TAVRO_CALL TavroLed(int32_t handle, int32_t value) {
  Guard guard(g_libraryLock);
  return StackResult(tavro::SetIndicator(handle, value));
}

int32_t TAVRO_CALL TavroLogin(int32_t handle, uint32_t word0, uint32_t word1, uint32_t word2,
                              uint32_t word3) {
  Guard guard(g_libraryLock);
  // The words are copied into a local array that is wiped after the call, whatever the result.
  tavro::CredentialWords words{word0, word1, word2, word3};
  const int32_t result = StackResult(tavro::Login(handle, words));
  tavro::SecureWipe(words);
  return result;
}

int32_t TAVRO_CALL TavroLogout(int32_t handle) {
  Guard guard(g_libraryLock);
  return StackResult(tavro::Logout(handle));
}

int32_t TAVRO_CALL TavroCheckSuperPin(int32_t handle, const char* pin) {
  Guard guard(g_libraryLock);
  if (Missing(pin)) return 1;
  return tavro::CheckSuperPin(handle, pin);
}

int32_t TAVRO_CALL TavroSetSuperPin(int32_t handle, const char* pin) {
  Guard guard(g_libraryLock);
  if (Missing(pin)) return 1;
  return tavro::SetSuperPin(handle, pin);
}

int32_t TAVRO_CALL TavroSetUserPin(int32_t handle, const char* pin, uint32_t* word0,
                                   uint32_t* word1, uint32_t* word2, uint32_t* word3) {
  Guard guard(g_libraryLock);
  if (Missing(pin, word0, word1, word2, word3)) return 1;
  // Zeroed, so that on failure the caller's outputs stay untouched and the wipe covers no stale
  // data.
  tavro::CredentialWords words{};
  const int32_t result = tavro::SetUserPin(handle, pin, words);
  // The caller's four words are overwritten only on success; on any failure they keep what the
  // caller had.
  if (result == 0) {
    *word0 = words[0];
    *word1 = words[1];
    *word2 = words[2];
    *word3 = words[3];
  }
  tavro::SecureWipe(words);
  return result;
}

int32_t TAVRO_CALL TavroSetAppID(int32_t handle, const char* appId) {
  Guard guard(g_libraryLock);
  if (Missing(appId)) return 1;
  // The field is built here so that WriteAppId always receives exactly 32 bytes, zero-padded after
  // the text.
  const tavro::AppIdField field = tavro::MakeAppIdField(appId);
  return tavro::WriteAppId(handle, field.data());
}

int32_t TAVRO_CALL TavroGetAppID(int32_t handle, char* appId33) {
  Guard guard(g_libraryLock);
  if (Missing(appId33)) return 1;
  return tavro::ReadAppIdText(handle, appId33);
}

int32_t TAVRO_CALL TavroReadFile(int32_t handle, int32_t file, uint32_t offset, uint32_t count,
                                 uint8_t* buffer) {
  Guard guard(g_libraryLock);
  // A null buffer is accepted when count is 0, since nothing would be read into it.
  if (count != 0 && Missing(buffer)) return StackResult(1);
  return StackResult(tavro::ReadDataFile(handle, file, offset, count, buffer));
}

int32_t TAVRO_CALL TavroWriteFile(int32_t handle, int32_t file, uint32_t offset, uint32_t count,
                                  const uint8_t* data) {
  Guard guard(g_libraryLock);
  if (count != 0 && Missing(data)) return StackResult(1);
  return StackResult(tavro::WriteDataFile(handle, file, offset, count, data));
}

int32_t TAVRO_CALL TavroReadMem(int32_t handle, uint32_t offset, uint32_t count, uint8_t* buffer) {
  Guard guard(g_libraryLock);
  if (count != 0 && Missing(buffer)) return StackResult(1);
  return StackResult(tavro::ReadMemoryArea(handle, offset, count, buffer));
}

int32_t TAVRO_CALL TavroWriteMem(int32_t handle, uint32_t offset, uint32_t count,
                                 const uint8_t* data) {
  Guard guard(g_libraryLock);
  if (count != 0 && Missing(data)) return StackResult(1);
  return StackResult(tavro::WriteMemoryArea(handle, offset, count, data));
}

int32_t TAVRO_CALL TavroTriDESSetKey(int32_t handle, const char* keyText) {
  Guard guard(g_libraryLock);
  if (Missing(keyText)) return 1;
  // Any failure is reported as 1.
  return tavro::SetCipherKey(handle, keyText) == 0 ? 0 : 1;
}

int32_t TAVRO_CALL TavroTriDesEncrypt(int32_t handle, int32_t count, uint8_t* data) {
  Guard guard(g_libraryLock);
  if (count != 0 && Missing(data)) return StackResult(1);
  // RunCipher refuses a count that is negative or not a multiple of 8.
  return StackResult(tavro::RunCipher(handle, tavro::kCipherEncipher, count, data));
}

int32_t TAVRO_CALL TavroTriDesDecrypt(int32_t handle, int32_t count, uint8_t* data) {
  Guard guard(g_libraryLock);
  if (count != 0 && Missing(data)) return StackResult(1);
  return StackResult(tavro::RunCipher(handle, tavro::kCipherDecipher, count, data));
}

}  // extern "C"
