/* SPDX-License-Identifier: BSD-2-Clause
 * Waits for a token to be plugged in, reads its identifier, and notices when it is pulled
 * out, without ever ending another program's session: waiting and listing send nothing to
 * the tokens, and TavroRefresh keeps the tokens this program already has open.
 *
 *   follow_token [SECONDS]
 *
 * SECONDS bounds each wait (for the token, then for its removal); without it the program
 * waits as long as it takes. Exits 0 once the token it used is gone, 1 when a wait ran out
 * or a call failed. */
#include <stdio.h>
#include <stdlib.h>

#include <tavromgr.h>

/* One wait for the set of tokens plugged in to change, in slices of a second when there is
 * no bound. Returns 0 on a change (*seen moves on), 1 when the bound passed. */
static int WaitForChange(uint32_t* seen, long seconds) {
  uint32_t current = 0;
  long waited = 0;
  for (;;) {
    int32_t result = TavroWaitPresence(*seen, 1000, &current);
    if (result == 0) {
      *seen = current;
      return 0;
    }
    if (result != 1) return 1; /* a bad argument: not reached with these ones */
    if (seconds > 0 && ++waited >= seconds) return 1;
  }
}

/* Whether the token this program has open under `handle` is still plugged in: the listing
 * names this program's handle beside each token it has open. */
static int StillPresent(int32_t handle) {
  TavroDevice devices[32];
  int32_t count = 0;
  int32_t i;
  if (TavroListPresent(devices, 32, &count) > 1) return 0;
  if (count > 32) count = 32;
  for (i = 0; i < count; ++i) {
    if (devices[i].handle == handle) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  long seconds = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
  uint32_t seen = 0;
  int32_t handles[32];
  int32_t count = 0;
  char uid[33];
  int32_t result;

  TavroWaitPresence(0, 0, &seen); /* the counter as it stands now */
  while (TavroRefresh(handles, &count) != 0) {
    printf("waiting for a token\n");
    fflush(stdout);
    if (WaitForChange(&seen, seconds) != 0) {
      printf("no token was plugged in\n");
      return 1;
    }
  }

  result = TavroGetUid(handles[0], uid);
  if (result != 0) {
    printf("the token's identifier could not be read (error %d)\n", (int)result);
    return 1;
  }
  printf("token %s in use\n", uid);
  fflush(stdout);

  /* Another token may come or go meanwhile: only ours counts. */
  while (StillPresent(handles[0])) {
    if (WaitForChange(&seen, seconds) != 0) {
      printf("token %s is still plugged in\n", uid);
      return 1;
    }
  }
  printf("token %s was pulled out\n", uid);
  return 0;
}
