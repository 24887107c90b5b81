// SPDX-License-Identifier: BSD-2-Clause
// The application identifier, the data files, the memory area and the token's cipher.
#include <array>
#include <string>

#include "data_io.h"
#include "secrets.h"
#include "steps.h"
#include "tavromgr.h"

namespace tavro::tool {
namespace {

// Default read length and the upper bound for --count in RunFileRead.
constexpr std::uint32_t kFileSize = 4096;
// Tells GetSecret where RunCipherSetKey's key may come from: the --key option or the
// TAVRO_CIPHER_KEY environment variable.
constexpr SecretSource kCipherKey{"--key", "TAVRO_CIPHER_KEY", "cipher key", true};

// The data a writing step takes: --hex, --text, or --in PATH / standard input (hexadecimal
// text unless --raw).
Outcome InputData(const Step& step, Bytes* data) {
  // ParseHex or ReadAll fill this when they fail, and it becomes the usage failure's message.
  std::string error;
  // Each present option counts as 1, so --hex with --in gives 2 and is refused. With none of the
  // three, the data comes from standard input.
  const int sources = step.Value("--hex").has_value() + step.Value("--text").has_value() +
                      step.Value("--in").has_value();
  if (sources > 1) return UsageFailure("give the data once: --hex, --text or --in");
  // --text is taken byte for byte: no hexadecimal decoding, and --raw does not matter.
  if (auto text = step.Value("--text")) {
    data->assign(text->begin(), text->end());
    return std::nullopt;
  }
  std::optional<Bytes> bytes;
  if (auto hex = step.Value("--hex")) {
    bytes = ParseHex(*hex, &error);
  } else {
    // "-" stands for standard input when --in is absent.
    bytes = ReadAll(step.Value("--in").value_or("-"), &error);
    // Without --raw the file or input is hexadecimal text, so its bytes are turned into a string
    // and decoded.
    if (bytes && !step.Has("--raw")) {
      bytes = ParseHex(std::string(bytes->begin(), bytes->end()), &error);
    }
  }
  // A read or decode failure leaves *data untouched.
  if (!bytes) return UsageFailure(error);
  *data = std::move(*bytes);
  return std::nullopt;
}

// Data a reading step hands out: to --out PATH or standard output, hexadecimal unless --raw;
// in JSON without --out, as hexadecimal inside the step's object.
Outcome OutputData(Session& session, const Step& step, const Bytes& data, Report& report) {
  const auto path = step.Value("--out");
  // The count goes into the report whichever way the data leaves.
  report.Number("count", static_cast<std::int64_t>(data.size()));
  if (!path && session.Options().json) {
    // Only the first two characters per byte of the formatted text are kept: 3 bytes keep 6
    // characters.
    report.Text("data", FormatHex(data, 0).substr(0, data.size() * 2));
    return std::nullopt;
  }
  const std::string text = FormatHex(data, 32);
  // --raw writes the bytes themselves; otherwise the hexadecimal text is written.
  const Bytes bytes = step.Has("--raw") ? data : Bytes(text.begin(), text.end());
  std::string error;
  // A failed write is a plain failure, not a usage one.
  if (!WriteAll(path.value_or("-"), bytes, &error)) return PlainFailure(error);
  if (path) {
    report.Text("out", *path);
  } else {
    report.SetTextWritten();
  }
  return std::nullopt;
}

// An absent option leaves *value as it was, so callers pass an empty optional and use value_or for
// defaults. A text ParseNumber rejects under limit is a usage failure that names the option and
// the text.
Outcome NumberOption(const Step& step, const char* name, std::uint64_t limit,
                     std::optional<std::uint32_t>* value) {
  if (auto text = step.Value(name)) {
    *value = ParseNumber(*text, limit);
    if (!*value) {
      return UsageFailure(std::string(name) + " must be a number from 0 to " +
                          std::to_string(limit) + ", not " + *text);
    }
  }
  return std::nullopt;
}

Outcome FileNumber(const Step& step, std::int32_t* file) {
  // The step's first argument must be present.
  auto number = ParseSigned(step.args[0]);
  if (!number)
    return UsageFailure("the file number must be a number (0 to 3), not " + step.args[0]);
  *file = static_cast<std::int32_t>(*number);  // the library judges the range
  return std::nullopt;
}

// Input errors are found before the token is selected. The data is transformed in place, at the
// same length, and then handed to OutputData.
Outcome RunCipher(Session& session, const Step& step, Report& report, bool encipher) {
  Bytes data;
  if (auto failure = InputData(step, &data)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  const auto count = static_cast<std::int32_t>(data.size());
  // Both calls overwrite the buffer, so data holds the result afterwards.
  const std::int32_t result = encipher ? TavroTriDesEncrypt(handle, count, data.data())
                                       : TavroTriDesDecrypt(handle, count, data.data());
  if (result != 0) {
    return Session::CallFailure(std::string(encipher ? "enciphering" : "deciphering") + " " +
                                    std::to_string(count) +
                                    " bytes failed (the count must be a multiple of 8)",
                                result, true);
  }
  return OutputData(session, step, data, report);
}

}  // namespace

Outcome RunAppIdGet(Session& session, const Step&, Report& report) {
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  // 33 zeroed bytes: room for 32 characters and a terminating zero.
  std::array<char, 33> text{};
  Session::BeginCall();
  const std::int32_t result = TavroGetAppID(handle, text.data());
  if (result != 0)
    return Session::CallFailure("cannot read the application identifier", result, false);
  report.Text("appid", text.data());
  return std::nullopt;
}

Outcome RunAppIdSet(Session& session, const Step& step, Report& report) {
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  const std::int32_t result = TavroSetAppID(handle, step.args[0].c_str());
  if (result != 0) {
    return Session::CallFailure(
        "the application identifier was not stored (it needs a login: login --super or login)",
        result, false);
  }
  // The report shows at most 32 characters of the argument: a 40-character identifier is reported
  // as its first 32.
  const std::string stored = step.args[0].substr(0, 32);
  report.SetMessage("application identifier set to \"" + stored + "\"");
  report.Text("appid", stored);
  return std::nullopt;
}

Outcome RunFileRead(Session& session, const Step& step, Report& report) {
  std::int32_t file = 0;
  std::optional<std::uint32_t> offset, count;
  if (auto failure = FileNumber(step, &file)) return failure;
  if (auto failure = NumberOption(step, "--offset", 0xFFFFFFFFULL, &offset)) return failure;
  if (auto failure = NumberOption(step, "--count", 0xFFFFFFFFULL, &count)) return failure;
  const std::uint32_t from = offset.value_or(0);
  // With no --count, the rest of the file is read: offset 1000 gives 3096 bytes, and an offset of
  // 4096 or more gives 0.
  const std::uint32_t length = count.value_or(from < kFileSize ? kFileSize - from : 0);
  // Only an explicit --count can exceed this. Offset plus length is not checked here;
  // TavroReadFile's result decides.
  if (length > kFileSize) {
    return UsageFailure("--count can be at most " + std::to_string(kFileSize) + " (a file's size)");
  }
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  // The buffer is sized before the call, and the library fills it.
  Bytes data(length);
  Session::BeginCall();
  const std::int32_t result = TavroReadFile(handle, file, from, length, data.data());
  if (result != 0) {
    return Session::CallFailure("cannot read " + std::to_string(length) + " bytes at offset " +
                                    std::to_string(from) + " of file " + step.args[0],
                                result, true);
  }
  // File and offset go in first; OutputData adds the count and the data.
  report.Number("file", file);
  report.Number("offset", from);
  return OutputData(session, step, data, report);
}

Outcome RunFileWrite(Session& session, const Step& step, Report& report) {
  std::int32_t file = 0;
  std::optional<std::uint32_t> offset;
  // All arguments and the data are checked before a token is selected, so a bad command line never
  // reaches the token.
  if (auto failure = FileNumber(step, &file)) return failure;
  if (auto failure = NumberOption(step, "--offset", 0xFFFFFFFFULL, &offset)) return failure;
  Bytes data;
  if (auto failure = InputData(step, &data)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  const std::uint32_t from = offset.value_or(0);
  Session::BeginCall();
  // The count is the data's size, whatever its source; an empty input is passed on as 0 bytes.
  const std::int32_t result =
      TavroWriteFile(handle, file, from, static_cast<std::uint32_t>(data.size()), data.data());
  if (result != 0) {
    return Session::CallFailure("cannot write " + std::to_string(data.size()) +
                                    " bytes at offset " + std::to_string(from) + " of file " +
                                    step.args[0] + " (a file holds 4096 bytes)",
                                result, true);
  }
  report.SetMessage("wrote " + std::to_string(data.size()) + " bytes to file " +
                    std::to_string(file) + " at offset " + std::to_string(from));
  report.Number("file", file);
  report.Number("offset", from);
  report.Number("count", static_cast<std::int64_t>(data.size()));
  return std::nullopt;
}

Outcome RunMemRead(Session& session, const Step& step, Report& report) {
  std::optional<std::uint32_t> offset, count;
  if (auto failure = NumberOption(step, "--offset", 0xFFFFFFFFULL, &offset)) return failure;
  if (auto failure = NumberOption(step, "--count", 0xFFFFFFFFULL, &count)) return failure;
  // Memory reads have no default length, unlike file reads.
  if (!count) return UsageFailure("say how many bytes to read with --count (at most 512)");
  // 1 << 20 is 1048576. This only bounds the buffer allocated below; the smaller limit is left to
  // TavroReadMem.
  if (*count > 1u << 20) return UsageFailure("--count is far beyond what one read carries (512)");
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Bytes data(*count);
  Session::BeginCall();
  // An absent --offset reads from 0.
  const std::int32_t result = TavroReadMem(handle, offset.value_or(0), *count, data.data());
  if (result != 0) {
    return Session::CallFailure("cannot read " + std::to_string(*count) +
                                    " bytes of memory at offset " +
                                    std::to_string(offset.value_or(0)) + " (offsets up to 65535)",
                                result, true);
  }
  report.Number("offset", offset.value_or(0));
  return OutputData(session, step, data, report);
}

Outcome RunMemWrite(Session& session, const Step& step, Report& report) {
  std::optional<std::uint32_t> offset;
  // The same order as RunFileWrite: offset, then data, then the selected token.
  if (auto failure = NumberOption(step, "--offset", 0xFFFFFFFFULL, &offset)) return failure;
  Bytes data;
  if (auto failure = InputData(step, &data)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  const std::int32_t result = TavroWriteMem(handle, offset.value_or(0),
                                            static_cast<std::uint32_t>(data.size()), data.data());
  if (result != 0) {
    return Session::CallFailure(
        "cannot write " + std::to_string(data.size()) + " bytes of memory at offset " +
            std::to_string(offset.value_or(0)) + " (at most 512 at once, offsets up to 65535)",
        result, true);
  }
  report.SetMessage("wrote " + std::to_string(data.size()) + " bytes of memory at offset " +
                    std::to_string(offset.value_or(0)));
  report.Number("offset", offset.value_or(0));
  report.Number("count", static_cast<std::int64_t>(data.size()));
  return std::nullopt;
}

Outcome RunCipherSetKey(Session& session, const Step& step, Report& report) {
  SecretText key;
  // The key is read before the token is selected, so a missing key fails without touching the
  // token.
  if (auto failure = GetSecret(step, kCipherKey, &key)) return failure;
  std::int32_t handle = 0;
  if (auto failure = session.Selected(&handle)) return failure;
  Session::BeginCall();
  const std::int32_t result = TavroTriDESSetKey(handle, key.c_str());
  if (result != 0) {
    return Session::CallFailure("the cipher key was not stored (it needs a login)", result, false);
  }
  report.SetMessage("cipher key stored on the token");
  report.Bool("key_set", true);
  return std::nullopt;
}

Outcome RunCipherEncrypt(Session& session, const Step& step, Report& report) {
  // Encrypt and decrypt differ only in this flag.
  return RunCipher(session, step, report, true);
}

Outcome RunCipherDecrypt(Session& session, const Step& step, Report& report) {
  return RunCipher(session, step, report, false);
}

}  // namespace tavro::tool
