/* SPDX-License-Identifier: BSD-2-Clause */
/* Lists the tokens that are plugged in, with their identifiers and application identifiers.
 * Exits 0 when it could look (with or without tokens), 1 on a failure while reading one. */
#include <stdio.h>

#include <tavromgr.h>

int main(void) {
  int32_t handles[32];
  int32_t count = 0;
  int32_t i;
  int failures = 0;

  if (TavroFindAll(handles, &count) != 0) {
    printf("no token found\n");
    return 0;
  }
  printf("%d token(s) found\n", (int)count);
  for (i = 0; i < count; ++i) {
    char uid[33];
    char appId[33];
    int32_t result = TavroGetUid(handles[i], uid);
    if (result != 0) {
      printf("token %d: identifier not readable (error %d)\n", (int)i, (int)result);
      ++failures;
      continue;
    }
    if (TavroGetAppID(handles[i], appId) != 0) appId[0] = '\0';
    printf("token %d: %s \"%s\"\n", (int)i, uid, appId);
  }
  return failures == 0 ? 0 : 1;
}
