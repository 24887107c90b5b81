/* SPDX-License-Identifier: BSD-2-Clause */
/* A customer's program: built against tavromgr.h and the library only (TavroMgr.dll and its
 * import library, or libtavromgr.so), run against the virtual-token kit. Its arguments are
 * steps, run in order; the first step that does not hold ends the run with status 1.
 *
 *   find N            TavroFindAll finds N tokens; handles consecutive, every token answers,
 *                     identifiers distinct
 *   uid P [CODE]      TavroGetUid on token P gives CODE (default 0); a read identifier must
 *                     equal the first one read from P
 *   superpin P PIN [CODE]   TavroCheckSuperPin on token P gives CODE (default 0)
 *   setappid P TEXT [CODE]  TavroSetAppID on token P gives CODE (default 0)
 *   transport-fail P  TavroGetUid on token P fails with a transport code (20 to 28)
 *   led P CODE        TavroLed on token P gives CODE
 *   appid P TEXT      TavroGetAppID on token P reads TEXT
 *   lasted MIN MAX    the step before took MIN to MAX milliseconds
 *   pause NAME        creates NAME.ready and waits (up to 120 s) until NAME.go exists
 *   sleep MS
 *   session P PIN     every export on token P, whose super PIN is PIN
 *   hammer P N SEED   N rounds of identifier, memory and file commands on token P, each
 *                     checked; SEED (1 to 3) picks the memory area and the file
 *   list N            TavroListPresent lists N tokens: token identifiers, a path, access 0,
 *                     and the handle of each token this run has open
 *   watch NAME        waits in TavroWaitPresence while the driver, at pause NAME, plugs or pulls
 *                     a token; it must wake within 500 ms of NAME.at, not before NAME.before
 *                     (the driver's clock readings, milliseconds since 1970)
 *   wait-none MS      TavroWaitPresence with no change returns 1 after MS milliseconds
 *   wait-beside-uid P TavroGetUid on token P from this thread answers while another thread
 *                     waits in TavroWaitPresence
 *   refresh N         TavroRefresh gives N tokens; identifiers are read from the new ones
 *   kept P Q          after refresh: position P holds the handle that position Q held before
 *   new P             after refresh: position P holds a handle never held before
 *   spent Q           after refresh: the handle position Q held before is refused with 4
 *   errors-pin P      wrong super PINs on token P until the token locks it: TavroGetErrors
 *                     tells a wrong PIN and a locked one apart, and reading changes nothing
 *   version           TavroVersion agrees with the header's macros
 */
#ifdef _WIN32
#include <windows.h>
/* Milliseconds since 1970, as the driver's `date +%s%3N` gives them. */
static long long RealMs(void) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
  return (long long)(ticks / 10000u) - 11644473600000LL;
}
typedef HANDLE Thread;
static int StartThread(Thread* thread, DWORD(WINAPI* run)(void*), void* argument) {
  *thread = CreateThread(NULL, 0, run, argument, 0, NULL);
  return *thread != NULL;
}
static void JoinThread(Thread thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
#define THREAD_RESULT DWORD WINAPI
#else
/* The few system calls the program makes, in their POSIX form. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>
static long long RealMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
typedef pthread_t Thread;
static int StartThread(Thread* thread, void* (*run)(void*), void* argument) {
  return pthread_create(thread, NULL, run, argument) == 0;
}
static void JoinThread(Thread thread) { pthread_join(thread, NULL); }
#define THREAD_RESULT void*
typedef uint32_t DWORD;
#define MAX_PATH 4096
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
static DWORD GetTickCount(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now); /* machine-wide, as the driver compares two programs */
  return (DWORD)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}
static void Sleep(DWORD ms) {
  struct timespec left = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}
static DWORD GetFileAttributesA(const char* path) {
  return access(path, F_OK) == 0 ? 0 : INVALID_FILE_ATTRIBUTES;
}
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavromgr.h"

static int32_t handles[32];
static int32_t found;
static char uids[32][33];
static DWORD stepStart, lastDuration;

static void Fail(const char* step, const char* what, long got) {
  fprintf(stderr, "customer: FAILED in '%s': %s (got %ld)\n", step, what, got);
  fflush(stderr);
  exit(1);
}

#define EXPECT_EQ(step, what, got, want)                  \
  do {                                                    \
    long got_ = (long)(got);                              \
    if (got_ != (long)(want)) Fail((step), (what), got_); \
  } while (0)

static int32_t Handle(int position) {
  if (position < 0 || position >= found) Fail("token", "no token at this position", position);
  return handles[position];
}

static int IsUid(const char* text) {
  if (strlen(text) != 32) return 0;
  for (int i = 0; i < 32; ++i) {
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return 0;
  }
  return 1;
}

static void Find(int expected) {
  int32_t count = -1;
  memset(handles, 0, sizeof handles);
  int32_t result = TavroFindAll(handles, &count);
  EXPECT_EQ("find", "number of tokens", count, expected);
  EXPECT_EQ("find", "result", result, expected > 0 ? 0 : 1);
  found = count;
  for (int i = 0; i < found; ++i) {
    EXPECT_EQ("find", "handles are consecutive", handles[i] - handles[0], i);
    if (handles[i] == 0) Fail("find", "handle 0", 0);
    EXPECT_EQ("find", "TavroCheckExist", TavroCheckExist(handles[i]), 0);
    char uid[33];
    EXPECT_EQ("find", "TavroGetUid", TavroGetUid(handles[i], uid), 0);
    if (!IsUid(uid)) Fail("find", "identifier is 32 lowercase hex digits", i);
    for (int j = 0; j < i; ++j) {
      if (strcmp(uids[j], uid) == 0) Fail("find", "identifiers are distinct", i);
    }
    /* The same position must be the same token for the whole run, unless tokens come or go. */
    strcpy(uids[i], uid);
  }
}

static void Uid(int position, int expected) {
  char uid[33];
  memset(uid, 'x', sizeof uid);
  int32_t got = TavroGetUid(Handle(position), uid);
  if (got != 0) printf("TavroGetUid on token %d: %ld\n", position, (long)got);
  EXPECT_EQ("uid", "TavroGetUid", got, expected);
  if (expected == 0) {
    if (strcmp(uid, uids[position]) != 0) Fail("uid", "the identifier read first", position);
  } else if (uid[0] != 'x' || uid[32] != 'x') {
    Fail("uid", "buffer untouched on failure", position);
  }
}

/* An optional expected code after a step's arguments: the next argument when it is a number. */
static int OptionalCode(int* i, int argc, char** argv) {
  if (*i + 1 < argc && argv[*i + 1][0] >= '0' && argv[*i + 1][0] <= '9') return atoi(argv[++*i]);
  return 0;
}

/* What the program saw, printed, so that a run's log shows it whatever was expected. */
static void Expect(const char* step, const char* what, int position, int32_t got, int expected) {
  printf("%s on token %d: %ld\n", what, position, (long)got);
  EXPECT_EQ(step, what, got, expected);
}

static void TransportFail(int position) {
  char uid[33];
  int32_t code = TavroGetUid(Handle(position), uid);
  if (code < 20 || code > 28) Fail("transport-fail", "a transport code", code);
  printf("transport failure code %d\n", code);
}

static void AppId(int position, const char* text) {
  char read[33];
  EXPECT_EQ("appid", "TavroGetAppID", TavroGetAppID(Handle(position), read), 0);
  if (strcmp(read, text) != 0) Fail("appid", "the stored identifier", (long)strlen(read));
}

static void Pattern(unsigned char* data, int count, unsigned seed) {
  for (int i = 0; i < count; ++i) data[i] = (unsigned char)(seed * 31u + (unsigned)i * 7u);
}

static void Session(int position, const char* superPin) {
  const char* s = "session";
  int32_t h = Handle(position);
  uint32_t infoLow = 0, infoHigh = 0, infoBytes[8] = {0};
  uint8_t caps[32] = {0};

  EXPECT_EQ(s, "TavroGetDevCaps", TavroGetDevCaps(h, &infoLow, caps, infoBytes, &infoHigh), 0);
  EXPECT_EQ(s, "data files in the information block", infoBytes[4], 4);
  EXPECT_EQ(s, "data per command in the capability block", caps[0] | caps[1] << 8, 512);
  EXPECT_EQ(s, "TavroLed", TavroLed(h, 1), 0);

  /* Changes need a login. */
  EXPECT_EQ(s, "TavroSetAppID before login", TavroSetAppID(h, "early"), 1);
  EXPECT_EQ(s, "TavroCheckSuperPin with a wrong PIN", TavroCheckSuperPin(h, "wrong"), 6);
  char tooLong[66];
  memset(tooLong, 'p', 65);
  tooLong[65] = '\0';
  EXPECT_EQ(s, "TavroCheckSuperPin with 65 bytes", TavroCheckSuperPin(h, tooLong), 1);
  EXPECT_EQ(s, "TavroCheckSuperPin", TavroCheckSuperPin(h, superPin), 0);
  EXPECT_EQ(s, "TavroSetSuperPin", TavroSetSuperPin(h, "e2e-super"), 0);
  EXPECT_EQ(s, "TavroCheckSuperPin with the new PIN", TavroCheckSuperPin(h, "e2e-super"), 0);
  uint32_t w0 = 0, w1 = 0, w2 = 0, w3 = 0;
  EXPECT_EQ(s, "TavroSetUserPin", TavroSetUserPin(h, "e2e-user", &w0, &w1, &w2, &w3), 0);
  if ((w0 | w1 | w2 | w3) == 0) Fail(s, "credential words handed out", 0);

  /* Logout spends the handle; a new discovery gives a new one. */
  EXPECT_EQ(s, "TavroLogout", TavroLogout(h), 0);
  char uid[33];
  EXPECT_EQ(s, "TavroGetUid on a spent handle", TavroGetUid(h, uid), 4);
  Find(found);
  h = Handle(position);
  EXPECT_EQ(s, "TavroLogin with a wrong credential", TavroLogin(h, w0 ^ 1u, w1, w2, w3) != 0, 1);
  EXPECT_EQ(s, "TavroLogin", TavroLogin(h, w0, w1, w2, w3), 0);

  EXPECT_EQ(s, "TavroSetAppID", TavroSetAppID(h, "e2e-session"), 0);
  AppId(position, "e2e-session");

  /* Three chunks (512, 512, 72) into and out of data file 2. */
  static unsigned char data[1096], back[1096];
  Pattern(data, sizeof data, 5);
  EXPECT_EQ(s, "TavroWriteFile", TavroWriteFile(h, 2, 3000, sizeof data, data), 0);
  EXPECT_EQ(s, "TavroReadFile", TavroReadFile(h, 2, 3000, sizeof back, back), 0);
  EXPECT_EQ(s, "file data read back", memcmp(data, back, sizeof data), 0);
  EXPECT_EQ(s, "TavroReadFile past the file end", TavroReadFile(h, 2, 4000, 200, back), 2);
  EXPECT_EQ(s, "TavroWriteFile to file 4", TavroWriteFile(h, 4, 0, 8, data), 2);

  Pattern(data, 300, 9);
  EXPECT_EQ(s, "TavroWriteMem", TavroWriteMem(h, 100, 300, data), 0);
  memset(back, 0, sizeof back);
  EXPECT_EQ(s, "TavroReadMem", TavroReadMem(h, 100, 300, back), 0);
  EXPECT_EQ(s, "memory read back", memcmp(data, back, 300), 0);
  EXPECT_EQ(s, "TavroReadMem of 513 bytes", TavroReadMem(h, 0, 513, back), 2);

  /* The token's cipher: refused until its key is set, then a round trip over three chunks. */
  Pattern(data, 1040, 11);
  memcpy(back, data, 1040);
  EXPECT_EQ(s, "TavroTriDesEncrypt without a key", TavroTriDesEncrypt(h, 8, back), 513);
  EXPECT_EQ(s, "TavroTriDESSetKey", TavroTriDESSetKey(h, "0123456789abcdef"), 0);
  EXPECT_EQ(s, "TavroTriDesEncrypt", TavroTriDesEncrypt(h, 1040, back), 0);
  EXPECT_EQ(s, "enciphered data differs", memcmp(data, back, 1040) != 0, 1);
  EXPECT_EQ(s, "TavroTriDesDecrypt", TavroTriDesDecrypt(h, 1040, back), 0);
  EXPECT_EQ(s, "deciphered data", memcmp(data, back, 1040), 0);
  EXPECT_EQ(s, "TavroTriDesEncrypt of 12 bytes", TavroTriDesEncrypt(h, 12, back), 2);

  /* Selection by application identifier. */
  int32_t count = -1;
  EXPECT_EQ(s, "TavroFind of another identifier", TavroFind("no-such-app", handles, &count), 3);
  EXPECT_EQ(s, "TavroFind", TavroFind("e2e-session", handles, &count), 0);
  EXPECT_EQ(s, "tokens with the identifier", count, 1);
  found = count;
  AppId(0, "e2e-session");
  EXPECT_EQ(s, "TavroLogout after TavroFind", TavroLogout(handles[0]), 0);
  EXPECT_EQ(s, "TavroCheckExist of handle 0", TavroCheckExist(0), 4);
}

static void Hammer(int position, int rounds, unsigned seed) {
  const char* s = "hammer";
  int32_t h = Handle(position);
  unsigned char data[600], back[600];
  DWORD from = GetTickCount();
  for (int round = 0; round < rounds; ++round) {
    Uid(position, 0);
    Pattern(data, 64, seed * 1000u + (unsigned)round);
    EXPECT_EQ(s, "TavroWriteMem", TavroWriteMem(h, seed * 512u, 64, data), 0);
    EXPECT_EQ(s, "TavroReadMem", TavroReadMem(h, seed * 512u, 64, back), 0);
    EXPECT_EQ(s, "memory read back", memcmp(data, back, 64), 0);
    Pattern(data, sizeof data, seed * 2000u + (unsigned)round);
    EXPECT_EQ(s, "TavroWriteFile", TavroWriteFile(h, (int32_t)seed, 0, sizeof data, data), 0);
    EXPECT_EQ(s, "TavroReadFile", TavroReadFile(h, (int32_t)seed, 0, sizeof back, back), 0);
    EXPECT_EQ(s, "file read back", memcmp(data, back, sizeof data), 0);
  }
  /* The tick count is the machine's, so the driver can tell whether two runs overlapped. */
  printf("hammer ticks %lu %lu\n", (unsigned long)from, (unsigned long)GetTickCount());
}

/* --- Following tokens ------------------------------------------------------------------ */

static int32_t previous[32];
static int32_t previousFound;

static int IsTokenPair(uint32_t vendor, uint32_t product) {
  return (vendor == 0x2E41 && product == 0x7A15) || (vendor == 0x5E93 && product == 0x6C02);
}

static void List(int expected) {
  const char* s = "list";
  TavroDevice devices[32];
  int32_t count = -1;
  memset(devices, 0x5A, sizeof devices);
  EXPECT_EQ(s, "TavroListPresent", TavroListPresent(devices, 32, &count), 0);
  EXPECT_EQ(s, "tokens listed", count, expected);
  int open = 0;
  for (int i = 0; i < count; ++i) {
    const TavroDevice* d = &devices[i];
    printf("listed %04X:%04X access %d handle %ld %s\n", (unsigned)d->vendorId,
           (unsigned)d->productId, (int)d->access, (long)d->handle, d->path);
    if (!IsTokenPair(d->vendorId, d->productId)) Fail(s, "a token's identifiers", i);
    if (memchr(d->path, 0, sizeof d->path) == NULL || d->path[0] == 0) Fail(s, "a path", i);
    EXPECT_EQ(s, "access", d->access, 0);
    if (d->handle == 0) continue;
    int known = 0;
    for (int j = 0; j < found; ++j) known |= handles[j] == d->handle;
    if (!known) Fail(s, "a handle this run was given", d->handle);
    ++open;
  }
  EXPECT_EQ(s, "tokens listed with their handle", open, found);
  EXPECT_EQ(s, "TavroListPresent without room", TavroListPresent(NULL, 0, &count),
            expected > 0 ? 1 : 0);
  EXPECT_EQ(s, "tokens counted without room", count, expected);
}

static long long ReadMs(const char* name, const char* suffix) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s.%s", name, suffix);
  FILE* f = fopen(path, "r");
  long long ms = -1;
  if (f == NULL || fscanf(f, "%lld", &ms) != 1) Fail("watch", "the driver's clock reading", 0);
  fclose(f);
  return ms;
}

static void Pause(const char* name);

static void Watch(const char* name) {
  const char* s = "watch";
  uint32_t seen = 0, current = 0;
  EXPECT_EQ(s, "TavroWaitPresence(0)", TavroWaitPresence(0, 0, &seen), 0);
  char ready[MAX_PATH];
  snprintf(ready, sizeof ready, "%s.ready", name);
  FILE* f = fopen(ready, "w");
  if (f == NULL) Fail(s, "cannot create the ready file", 0);
  fclose(f);
  int32_t result = TavroWaitPresence(seen, 20000, &current);
  long long woke = RealMs();
  EXPECT_EQ(s, "TavroWaitPresence", result, 0);
  if (current == seen || current == 0) Fail(s, "a new counter value", (long)current);
  Pause(name); /* the driver's readings are there once it says go */
  long long before = ReadMs(name, "before"), at = ReadMs(name, "at");
  printf("woke %lld ms after the change was made (%lld ms after it was begun)\n", woke - at,
         woke - before);
  if (woke < before) Fail(s, "woken before the change", (long)(before - woke));
  if (woke - at > 500) Fail(s, "woken within 500 ms", (long)(woke - at));
}

static void WaitNone(int ms) {
  uint32_t seen = 0, current = 0;
  EXPECT_EQ("wait-none", "TavroWaitPresence(0)", TavroWaitPresence(0, 0, &seen), 0);
  DWORD from = GetTickCount();
  EXPECT_EQ("wait-none", "TavroWaitPresence", TavroWaitPresence(seen, (uint32_t)ms, &current), 1);
  DWORD took = GetTickCount() - from;
  printf("no change: returned after %lu ms\n", (unsigned long)took);
  EXPECT_EQ("wait-none", "the counter as seen", current, seen);
  if ((long)took < ms - 20 || (long)took > ms + 1000) Fail("wait-none", "the time-out", (long)took);
}

static volatile int32_t waiterResult = -1;
static volatile int waiterDone = 0;
static uint32_t waiterSeen;

static THREAD_RESULT Waiter(void* unused) {
  uint32_t current = 0;
  (void)unused;
  waiterResult = TavroWaitPresence(waiterSeen, 3000, &current);
  waiterDone = 1;
  return 0;
}

static void WaitBesideUid(int position) {
  const char* s = "wait-beside-uid";
  EXPECT_EQ(s, "TavroWaitPresence(0)", TavroWaitPresence(0, 0, &waiterSeen), 0);
  Thread thread;
  if (!StartThread(&thread, Waiter, NULL)) Fail(s, "a second thread", 0);
  Sleep(300); /* well into its wait */
  DWORD from = GetTickCount();
  for (int i = 0; i < 5; ++i) Uid(position, 0);
  DWORD took = GetTickCount() - from;
  int doneMeanwhile = waiterDone;
  JoinThread(thread);
  printf("five identifier reads took %lu ms beside the waiting thread\n", (unsigned long)took);
  EXPECT_EQ(s, "the waiting thread still waited", doneMeanwhile, 0);
  EXPECT_EQ(s, "the waiting thread's result", waiterResult, 1);
  if (took > 2000) Fail(s, "identifier reads while another thread waits", (long)took);
}

static void Refresh(int expected) {
  const char* s = "refresh";
  memcpy(previous, handles, sizeof handles);
  previousFound = found;
  int32_t count = -1;
  EXPECT_EQ(s, "TavroRefresh", TavroRefresh(handles, &count), expected > 0 ? 0 : 1);
  EXPECT_EQ(s, "tokens open", count, expected);
  found = count;
  for (int i = 0; i < found; ++i) {
    int known = -1;
    for (int j = 0; j < previousFound; ++j) {
      if (previous[j] == handles[i]) known = j;
    }
    printf("position %d: handle %ld, %s\n", i, (long)handles[i], known >= 0 ? "kept" : "new");
    if (known >= 0) {
      char kept[33];
      strcpy(kept, uids[known]);
      strcpy(uids[i], kept);
    } else {
      EXPECT_EQ(s, "TavroGetUid of a new token", TavroGetUid(handles[i], uids[i]), 0);
    }
  }
}

static int SameRecord(const int32_t* a, int32_t aCount, const int32_t* b, int32_t bCount) {
  return aCount == bCount && memcmp(a, b, sizeof(int32_t) * (size_t)aCount) == 0;
}

static void ErrorsPin(int position) {
  const char* s = "errors-pin";
  int32_t h = Handle(position);
  int32_t first[128], again[128], locked[128];
  int32_t firstCount = -1, againCount = -1, lockedCount = -1, count = -1;
  EXPECT_EQ(s, "TavroGetUid", TavroGetUid(h, uids[position]), 0); /* clears the record */
  EXPECT_EQ(s, "TavroCheckSuperPin with a wrong PIN", TavroCheckSuperPin(h, "wrong"), 6);
  EXPECT_EQ(s, "TavroGetErrors", TavroGetErrors(first, 128, &firstCount), 0);
  EXPECT_EQ(s, "TavroGetErrors again", TavroGetErrors(again, 128, &againCount), 0);
  EXPECT_EQ(s, "the same count twice", againCount, firstCount);
  EXPECT_EQ(s, "the same codes twice", SameRecord(first, firstCount, again, againCount), 1);
  EXPECT_EQ(s, "TavroGetErrors without a count", TavroGetErrors(again, 128, NULL), 2);
  EXPECT_EQ(s, "TavroGetErrors with a negative capacity", TavroGetErrors(again, -1, &count), 2);
  EXPECT_EQ(s, "TavroGetErrors after bad arguments", TavroGetErrors(again, 128, &againCount), 0);
  EXPECT_EQ(s, "nothing pushed by bad arguments", againCount, firstCount);
  if (firstCount < 1) Fail(s, "a record after a wrong PIN", firstCount);
  int tries = 0;
  do {
    EXPECT_EQ(s, "TavroGetUid", TavroGetUid(h, uids[position]), 0); /* clears the record */
    EXPECT_EQ(s, "TavroCheckSuperPin with a wrong PIN", TavroCheckSuperPin(h, "wrong"), 6);
    EXPECT_EQ(s, "TavroGetErrors", TavroGetErrors(locked, 128, &lockedCount), 0);
  } while (++tries < 16 && SameRecord(first, firstCount, locked, lockedCount));
  printf("wrong PIN:");
  for (int i = 0; i < firstCount; ++i) printf(" %ld", (long)first[i]);
  printf("\nlocked after %d more tries:", tries);
  for (int i = 0; i < lockedCount; ++i) printf(" %ld", (long)locked[i]);
  printf("\n");
  if (SameRecord(first, firstCount, locked, lockedCount))
    Fail(s, "a locked PIN's record differs from a wrong PIN's", tries);
  EXPECT_EQ(s, "TavroGetErrors again", TavroGetErrors(again, 128, &againCount), 0);
  EXPECT_EQ(s, "the same record twice", SameRecord(again, againCount, locked, lockedCount), 1);
}

static void Pause(const char* name) {
  char ready[MAX_PATH], go[MAX_PATH];
  snprintf(ready, sizeof ready, "%s.ready", name);
  snprintf(go, sizeof go, "%s.go", name);
  FILE* f = fopen(ready, "w");
  if (f == NULL) Fail("pause", "cannot create the ready file", 0);
  fclose(f);
  for (int waited = 0; GetFileAttributesA(go) == INVALID_FILE_ATTRIBUTES; waited += 50) {
    if (waited > 120000) Fail("pause", "no go within 120 s", waited);
    Sleep(50);
  }
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    int left = argc - i - 1;
    stepStart = GetTickCount();
    DWORD begun = stepStart;
    if (strcmp(step, "find") == 0 && left >= 1) {
      Find(atoi(argv[++i]));
    } else if (strcmp(step, "uid") == 0 && left >= 1) {
      int position = atoi(argv[++i]);
      int code = OptionalCode(&i, argc, argv);
      Uid(position, code);
    } else if (strcmp(step, "superpin") == 0 && left >= 2) {
      int position = atoi(argv[++i]);
      const char* pin = argv[++i];
      int code = OptionalCode(&i, argc, argv);
      Expect(step, "TavroCheckSuperPin", position, TavroCheckSuperPin(Handle(position), pin), code);
    } else if (strcmp(step, "setappid") == 0 && left >= 2) {
      int position = atoi(argv[++i]);
      const char* text = argv[++i];
      int code = OptionalCode(&i, argc, argv);
      Expect(step, "TavroSetAppID", position, TavroSetAppID(Handle(position), text), code);
    } else if (strcmp(step, "transport-fail") == 0 && left >= 1) {
      TransportFail(atoi(argv[++i]));
    } else if (strcmp(step, "led") == 0 && left >= 2) {
      int position = atoi(argv[++i]);
      EXPECT_EQ("led", "TavroLed", TavroLed(Handle(position), 1), atoi(argv[++i]));
    } else if (strcmp(step, "appid") == 0 && left >= 2) {
      int position = atoi(argv[++i]);
      AppId(position, argv[++i]);
    } else if (strcmp(step, "lasted") == 0 && left >= 2) {
      long low = atol(argv[++i]), high = atol(argv[++i]);
      printf("previous step lasted %lu ms\n", (unsigned long)lastDuration);
      if ((long)lastDuration < low || (long)lastDuration > high) {
        Fail("lasted", "duration of the step before", (long)lastDuration);
      }
      continue;
    } else if (strcmp(step, "pause") == 0 && left >= 1) {
      Pause(argv[++i]);
    } else if (strcmp(step, "sleep") == 0 && left >= 1) {
      Sleep((DWORD)atol(argv[++i]));
    } else if (strcmp(step, "session") == 0 && left >= 2) {
      int position = atoi(argv[++i]);
      Session(position, argv[++i]);
    } else if (strcmp(step, "hammer") == 0 && left >= 3) {
      int position = atoi(argv[++i]);
      int rounds = atoi(argv[++i]);
      Hammer(position, rounds, (unsigned)atoi(argv[++i]));
    } else if (strcmp(step, "list") == 0 && left >= 1) {
      List(atoi(argv[++i]));
    } else if (strcmp(step, "watch") == 0 && left >= 1) {
      Watch(argv[++i]);
    } else if (strcmp(step, "wait-none") == 0 && left >= 1) {
      WaitNone(atoi(argv[++i]));
    } else if (strcmp(step, "wait-beside-uid") == 0 && left >= 1) {
      WaitBesideUid(atoi(argv[++i]));
    } else if (strcmp(step, "refresh") == 0 && left >= 1) {
      Refresh(atoi(argv[++i]));
    } else if (strcmp(step, "kept") == 0 && left >= 2) {
      int position = atoi(argv[++i]), before = atoi(argv[++i]);
      if (before < 0 || before >= previousFound) Fail(step, "no earlier position", before);
      EXPECT_EQ(step, "the handle held before", Handle(position), previous[before]);
    } else if (strcmp(step, "new") == 0 && left >= 1) {
      int32_t h = Handle(atoi(argv[++i]));
      for (int j = 0; j < previousFound; ++j)
        EXPECT_EQ(step, "a handle not held before", h == previous[j], 0);
    } else if (strcmp(step, "spent") == 0 && left >= 1) {
      int before = atoi(argv[++i]);
      if (before < 0 || before >= previousFound) Fail(step, "no earlier position", before);
      EXPECT_EQ(step, "TavroCheckExist of a live token", TavroCheckExist(Handle(0)), 0);
      EXPECT_EQ(step, "TavroCheckExist of the handle held before",
                TavroCheckExist(previous[before]), 4);
    } else if (strcmp(step, "errors-pin") == 0 && left >= 1) {
      ErrorsPin(atoi(argv[++i]));
    } else if (strcmp(step, "version") == 0) {
      uint32_t header = ((uint32_t)TAVROMGR_VERSION_MAJOR << 16) |
                        ((uint32_t)TAVROMGR_VERSION_MINOR << 8) | TAVROMGR_VERSION_PATCH;
      printf("library version %lx, header %lx\n", (unsigned long)TavroVersion(),
             (unsigned long)header);
      EXPECT_EQ(step, "TavroVersion", TavroVersion(), header);
    } else {
      Fail(step, "unknown step or missing argument", left);
    }
    lastDuration = GetTickCount() - begun;
    printf("step %s done\n", step);
    fflush(stdout);
  }
  return 0;
}
