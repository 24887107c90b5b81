/* SPDX-License-Identifier: BSD-2-Clause */
/* TavroMgr: USB security tokens of the Tavro family, for C and C++.
 *
 * Every argument and every result is 32 bits wide. Functions return a signed 32-bit result
 * by one of two conventions:
 *   - "stack result": 0 on success, otherwise the oldest error code recorded since the last
 *     successful step (a failure does not clear older codes, so an earlier failure's code
 *     can come first).
 *   - "direct result": the operation's own small result number, listed with each function.
 *
 * A device handle names one token. TavroFindAll and TavroFind hand out handles; each call
 * closes every token opened before and hands out fresh handles, so older handles are refused
 * (code 4). TavroRefresh (see "Beyond the twenty") keeps the open ones and adds the new.
 * A token moves through these states:
 *   open (2) -> keyed (3, every handle discovery returns) -> logged in (4, TavroLogin or
 *   TavroCheckSuperPin). TavroLogout closes it.
 *
 * Pointers: where a function needs memory and gets NULL, it sends nothing and records code 2;
 * stack-result functions then return their stack result, direct-result functions the
 * failure result named in their description.
 *
 * The library may be called from several threads: each call runs alone, under one lock
 * (TavroWaitPresence does not hold it while it waits).
 *
 * Exchanges: every command is one exchange with the token under a machine-wide named lock
 * shared by every process that uses the library. Its access list is open to every local
 * account, so that every account can use tokens; any of them can therefore hold it, and the
 * library waits for it without a time limit: a process that keeps it stops the token
 * commands of every other process until it lets go or ends. An answer that does not come in
 * time (2 seconds) makes the library send the same command again, up to three attempts in
 * all, so a command the token carried out but answered late is carried out again: a PIN
 * check (TavroLogin, TavroCheckSuperPin) whose answer came late can cost more than one try.
 *
 * Error codes:
 *     2  an argument or range was refused
 *     3  no token was found or accepted
 *     4  the device handle is unknown, closed, or from an earlier discovery
 *     5  the token is not in the state the operation needs (open, keyed or logged in)
 *     6  the token or its transport is not open
 *    20  reading the answer report failed
 *    21  the answer report had the wrong length
 *    22  writing the command report failed
 *    23  the command report was written with the wrong length
 *    24  the token did not answer in time
 *    25  waiting for the answer report failed
 *    26  the command report could not be written in time
 *    27  waiting for the command report to be written failed
 *    28  discarding the token's pending input failed
 *   100  no memory to build the command
 *   101  no per-device key: the handle is unknown
 *   102  no memory to build the request frame
 *   103  sending the command or receiving its answer failed
 *   104  the answer frame is not valid
 *   105  the answer does not belong to the command
 *   106  the token refused the command
 *   107  the answer carries fewer data bytes than asked for
 *   108  the machine-wide exchange lock could not be opened or taken; nothing was sent
 *        (Linux only: the exchange's failure number is then 9)
 *   111  the answer's checksum does not match
 *   112  the answer's data is shorter than asked for
 *   113  the answer declares more than 512 data bytes
 *   114  the answer's tag differs from the command's
 *   115  the answer's nonce differs from the command's
 *   116  the command's input is longer than one frame carries (512 bytes)
 *   500  the token refused the command with status 0x8000
 *   501  ... with status 0x8010      502  ... 0x8020      503  ... 0x8030
 *   504  ... 0x8040                  505  ... 0x8050      506  ... 0x8060
 *   507  ... 0x8100 or 0x01FC        509  ... 0x8200      510  ... 0x8201
 *   511  ... 0x8300                  513  ... 0x8500      514  ... 0x8600
 *   515  ... 0x8700                  516  ... 0x8800      517  ... 0x8900
 *   518  ... 0x8A00                  519  ... 0x8B00      520  ... 0x8C00
 *   521  the token answered with an unknown status
 */
#ifndef TAVROMGR_H
#define TAVROMGR_H

#include <stdint.h>

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#if defined(__GNUC__)
#define TAVRO_CALL __attribute__((stdcall))
#else
#define TAVRO_CALL __stdcall
#endif
#else
#define TAVRO_CALL
#endif

#if !defined(_WIN32) && defined(__GNUC__)
#define TAVRO_API __attribute__((visibility("default")))
#else
#define TAVRO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Finds every token that is plugged in and answers, keys it, and writes its handle.
 * handles: room for 32 handles; count: receives how many were written.
 * Direct result: 0 at least one token; 1 none (code 3), or a NULL pointer (code 2). */
TAVRO_API int32_t TAVRO_CALL TavroFindAll(int32_t* handles, int32_t* count);

/* Like TavroFindAll, but keeps only the tokens whose stored application identifier equals
 * appId (its first 32 bytes, zero-padded, all 32 bytes compared); the others are closed.
 * Stack result: 0 when at least one token matched (code 3 when none did). */
TAVRO_API int32_t TAVRO_CALL TavroFind(const char* appId, int32_t* handles, int32_t* count);

/* Tells whether the token still answers (reads its identifier). Needs an open token.
 * Stack result. */
TAVRO_API int32_t TAVRO_CALL TavroCheckExist(int32_t handle);

/* Reads the token's 16-byte information block and its 32-byte capability block.
 * infoLow: bytes 0-3 little-endian; infoBytes8: eight values, one per byte 4-11;
 * infoHigh: bytes 12-15 little-endian; caps32: the capability block as it stands.
 * Direct result: 0 done; 1 the information read failed (nothing written, also for a NULL
 * pointer); 2 the information was written but the capability read failed (needs keyed). */
TAVRO_API int32_t TAVRO_CALL TavroGetDevCaps(int32_t handle, uint32_t* infoLow, uint8_t* caps32,
                                             uint32_t* infoBytes8, uint32_t* infoHigh);

/* Writes the token's unique identifier: 32 lowercase hexadecimal digits and a NUL (33 bytes).
 * Needs an open token. Stack result; the buffer is untouched on failure. */
TAVRO_API int32_t TAVRO_CALL TavroGetUid(int32_t handle, char* uid33);

/* Sends the low byte of value to the token's indicator light. Needs an open token.
 * Stack result. */
TAVRO_API int32_t TAVRO_CALL TavroLed(int32_t handle, int32_t value);

/* Logs in with the four credential words that TavroSetUserPin handed out.
 * Needs an open token; success makes it logged in, a login that fails at the token (refused
 * or not delivered) drops it to keyed. A wrong credential whose answer came late can cost
 * more than one try (see Exchanges above).
 * Stack result. */
TAVRO_API int32_t TAVRO_CALL TavroLogin(int32_t handle, uint32_t word0, uint32_t word1,
                                        uint32_t word2, uint32_t word3);

/* Logs out and closes the token: the handle is spent. Needs an open token.
 * Stack result; after a failure the token stays open. */
TAVRO_API int32_t TAVRO_CALL TavroLogout(int32_t handle);

/* Logs in with the super PIN (0 to 64 bytes; only its digest is sent). Keys the token first
 * if needed. Success makes it logged in; a check that fails at the token (refused or not
 * delivered) drops it to keyed. A wrong PIN whose answer came late can cost more than one
 * try (see Exchanges above).
 * Direct result: 0 accepted; 1 PIN longer than 64 bytes or NULL (code 2, nothing sent);
 * 3 the key agreement failed (also for an unknown handle); otherwise the exchange's failure
 * number (6: the token refused the PIN). */
TAVRO_API int32_t TAVRO_CALL TavroCheckSuperPin(int32_t handle, const char* pin);

/* Sets a new super PIN (0 to 64 bytes). Needs a logged-in token.
 * Direct result: 0 changed; 1 PIN longer than 64 bytes or NULL (code 2, nothing sent);
 * 2 unknown handle, not logged in, or the change failed (refused or not delivered);
 * 4 changed, but the identifier read after it failed. */
TAVRO_API int32_t TAVRO_CALL TavroSetSuperPin(int32_t handle, const char* pin);

/* Sets a new user PIN (its first 32 bytes are used) and hands out the four credential words
 * that TavroLogin takes, in the same order. Needs a logged-in token.
 * Direct result: 0 changed and the words written; 1 any failure (NULL pointer: code 2). */
TAVRO_API int32_t TAVRO_CALL TavroSetUserPin(int32_t handle, const char* pin, uint32_t* word0,
                                             uint32_t* word1, uint32_t* word2, uint32_t* word3);

/* Stores the application identifier (its first 32 bytes, zero-padded). Needs a logged-in
 * token. Direct result: 0 stored; 1 unknown handle, not logged in, or NULL (code 2);
 * otherwise the exchange's failure number (6: the token refused). */
TAVRO_API int32_t TAVRO_CALL TavroSetAppID(int32_t handle, const char* appId);

/* Reads the application identifier: the stored bytes up to the first zero, at most 32, then
 * a NUL (room for 33). Needs a keyed token. Direct result: 0 read; 1 any failure (nothing
 * written). */
TAVRO_API int32_t TAVRO_CALL TavroGetAppID(int32_t handle, char* appId33);

/* Reads count bytes at offset of data file 0 to 3 (4096 bytes each) into buffer, in commands
 * of at most 512 bytes. The range must lie inside the file (code 2 otherwise, nothing sent).
 * Needs an open token. Stack result; on failure the chunks read before stay in the buffer. */
TAVRO_API int32_t TAVRO_CALL TavroReadFile(int32_t handle, int32_t file, uint32_t offset,
                                           uint32_t count, uint8_t* buffer);

/* Writes count bytes of data at offset of data file 0 to 3, as TavroReadFile reads them.
 * Stack result; on failure the chunks written before stay written. */
TAVRO_API int32_t TAVRO_CALL TavroWriteFile(int32_t handle, int32_t file, uint32_t offset,
                                            uint32_t count, const uint8_t* data);

/* Reads count (0 to 512) bytes of the token's memory area at offset (0 to 0xFFFF) in one
 * command. A larger count or offset is refused with code 2 and nothing is sent. Needs an open
 * token. Stack result. */
TAVRO_API int32_t TAVRO_CALL TavroReadMem(int32_t handle, uint32_t offset, uint32_t count,
                                          uint8_t* buffer);

/* Writes count (0 to 512) bytes of data to the token's memory area at offset (0 to 0xFFFF)
 * in one command. A larger count or offset is refused with code 2 and nothing is sent. Needs
 * an open token. Stack result. */
TAVRO_API int32_t TAVRO_CALL TavroWriteMem(int32_t handle, uint32_t offset, uint32_t count,
                                           const uint8_t* data);

/* Stores the token's cipher key: the text's first 16 bytes, zero-padded, taken as they are.
 * Needs a logged-in token. Direct result: 0 stored; 1 any failure (NULL pointer: code 2). */
TAVRO_API int32_t TAVRO_CALL TavroTriDESSetKey(int32_t handle, const char* keyText);

/* Enciphers count bytes (a multiple of 8, not negative) in place on the token with its stored
 * key, in commands of at most 512 bytes. Needs an open token. Stack result; on failure the
 * chunks done before stay replaced. */
TAVRO_API int32_t TAVRO_CALL TavroTriDesEncrypt(int32_t handle, int32_t count, uint8_t* data);

/* Deciphers count bytes in place, as TavroTriDesEncrypt enciphers them. Stack result. */
TAVRO_API int32_t TAVRO_CALL TavroTriDesDecrypt(int32_t handle, int32_t count, uint8_t* data);

/* ---------------------------------------------------------------------------------------
 * Beyond the twenty
 *
 * Five functions added in version 1.1 to follow tokens without ending anyone's session, to
 * read the whole error record and to learn the version of the library that is loaded. None
 * of them changes what the twenty do.
 * ------------------------------------------------------------------------------------- */

/* The version of the header; TavroVersion gives the version of the library that is loaded. */
#define TAVROMGR_VERSION_MAJOR 1
#define TAVROMGR_VERSION_MINOR 1
#define TAVROMGR_VERSION_PATCH 0

/* Room for a device path in TavroDevice, the NUL included. */
#define TAVRO_DEVICE_PATH_MAX 240

/* One token that is plugged in, as TavroListPresent reports it. 256 bytes, the same layout
 * on every target. */
typedef struct TavroDevice {
  uint32_t vendorId;  /* USB vendor id */
  uint32_t productId; /* USB product id */
  int32_t handle;     /* this process's handle for the token when it has it open, else 0 */
  int32_t access;     /* 0 can be opened; 1 no permission; 2 cannot be opened for another
                         reason (in use, gone) */
  char path[TAVRO_DEVICE_PATH_MAX]; /* the platform's device path, NUL-terminated, cut to fit */
} TavroDevice;

#if defined(__cplusplus)
static_assert(sizeof(TavroDevice) == 256, "TavroDevice is 256 bytes on every target");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(TavroDevice) == 256, "TavroDevice is 256 bytes on every target");
#endif

/* Lists the tokens plugged in now (devices whose vendor and product pair is a token's), in
 * the order of the device walk, at most 32 as discovery finds. Sends no report to any device,
 * keys nothing and leaves this process's handles as they are: no process's session or login
 * changes. A device may be opened to learn `access`, never for an exchange. `handle` is this
 * process's handle when it has the token open (from TavroFindAll, TavroFind or TavroRefresh),
 * else 0.
 * devices: room for `capacity` entries (may be NULL when capacity is 0); count: receives how
 * many are present.
 * Direct result: 0 all listed (*count of them); 1 more are present than `capacity` (*count
 * is how many are present, the first `capacity` filled); 2 a NULL count, a negative capacity
 * or NULL devices with capacity above 0 (code 2). The error record is otherwise untouched. */
TAVRO_API int32_t TAVRO_CALL TavroListPresent(TavroDevice* devices, int32_t capacity,
                                              int32_t* count);

/* Discovery that adds instead of starting over. Tokens this process has open and that are
 * still plugged in keep their handle, key and login; tokens that are gone are closed and
 * their keys wiped (their handles are refused with code 4 from then on, as a closed token's
 * are); tokens plugged in since, and any other token this process does not have open, are
 * opened and keyed under new handles. Nothing is sent to the tokens that stay. With no token
 * open it does what TavroFindAll does.
 * handles: room for 32 handles, receives every open token's handle in walk order; count:
 * receives how many were written.
 * Direct result: 0 at least one token open; 1 none (code 3); 2 a NULL pointer (code 2). */
TAVRO_API int32_t TAVRO_CALL TavroRefresh(int32_t* handles, int32_t* count);

/* Waits until the set of tokens plugged in (told apart by device path) differs from what the
 * caller last saw. The library keeps a presence counter, never 0, that changes whenever that
 * set changes; pass the value from the previous call as `seen`, or 0 to get the current value
 * at once. A plug-in or a pull-out is noticed within 500 ms. The wait does not hold the
 * library's lock: other threads' calls go on meanwhile.
 * current: receives the counter.
 * Direct result: 0 the counter differs from `seen` (*current is its value); 1 timeoutMs passed
 * with no change (*current is `seen`); 2 a NULL current (code 2). */
TAVRO_API int32_t TAVRO_CALL TavroWaitPresence(uint32_t seen, uint32_t timeoutMs,
                                               uint32_t* current);

/* Copies the error record (at most 128 codes), oldest code first, without changing it:
 * reading neither pushes nor clears anything, not even on a bad argument.
 * codes: room for `capacity` codes (may be NULL when capacity is 0); count: receives how many
 * codes the record holds.
 * Direct result: 0 all copied (*count of them); 1 more than `capacity` (*count is how many
 * there are, the oldest `capacity` copied); 2 a NULL count, NULL codes with capacity above 0,
 * or a negative capacity. */
TAVRO_API int32_t TAVRO_CALL TavroGetErrors(int32_t* codes, int32_t capacity, int32_t* count);

/* The version of the library that is loaded: (major << 16) | (minor << 8) | patch. Compare it
 * with the TAVROMGR_VERSION_ macros to learn whether the header and the library agree. */
TAVRO_API uint32_t TAVRO_CALL TavroVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVROMGR_H */
