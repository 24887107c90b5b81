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
 */
#ifdef _WIN32
#include <windows.h>
#else
/* The few system calls the program makes, in their POSIX form. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <time.h>
#include <unistd.h>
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

#define EXPECT_EQ(step, what, got, want)                   \
  do {                                                     \
    long got_ = (long)(got);                               \
    if (got_ != (long)(want)) Fail((step), (what), got_);  \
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
    } else {
      Fail(step, "unknown step or missing argument", left);
    }
    lastDuration = GetTickCount() - begun;
    printf("step %s done\n", step);
    fflush(stdout);
  }
  return 0;
}
