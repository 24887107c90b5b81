// SPDX-License-Identifier: BSD-2-Clause
// What a step hands back: a small tree of named values, shown as indented text lines or as
// one JSON object per step.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tavro::tool {

class Report {
 public:
  enum class Kind { kObject, kList, kText, kNumber, kBool };

  Report() = default;

  Report& Text(const std::string& key, const std::string& value);
  Report& Number(const std::string& key, std::int64_t value);
  Report& Bool(const std::string& key, bool value);
  // A nested object or list under key; the reference stays valid while this report lives.
  Report& Object(const std::string& key);
  Report& List(const std::string& key);
  // A new object item of a list.
  Report& Item();
  // A text or number item of a list.
  void TextItem(const std::string& value);
  void NumberItem(std::int64_t value);

  // The line shown in text output in place of the plain values ("logged in with the super
  // PIN"); JSON output carries it as "message" beside them.
  void SetMessage(std::string message) { message_ = std::move(message); }
  const std::string& Message() const { return message_; }
  // Output already written by the step itself in text mode (data to standard output).
  void SetTextWritten() { textWritten_ = true; }
  bool TextWritten() const { return textWritten_; }

  std::string ToJson() const;
  std::string ToText(int indent = 0) const;

 private:
  Report(Kind kind, std::string key) : kind_(kind), key_(std::move(key)) {}
  Report& Add(Kind kind, const std::string& key);
  std::string ScalarText() const;
  std::string ScalarJson() const;

  Kind kind_ = Kind::kObject;
  std::string key_;
  std::string scalar_;
  std::int64_t number_ = 0;
  bool flag_ = false;
  std::deque<Report> children_;
  std::string message_;
  bool textWritten_ = false;
};

std::string JsonQuoted(const std::string& text);

// Why a step failed. The exit status is 1 for a refused operation, 2 for a usage error.
struct Failure {
  std::string message;
  std::optional<std::int32_t> result;  // the export's own result, when one was called
  std::vector<std::int32_t> codes;     // the error stack after the failure, oldest first
  std::vector<std::string> notes;      // further lines (try counters of simulated tokens)
  // The system's own error the library saved with the codes, when they come from a system
  // call, and its text.
  std::optional<std::int32_t> systemError;
  std::string systemText;
  int exitStatus = 1;

  // The root-cause code: the oldest code on the stack, else a stack result itself.
  std::optional<std::int32_t> Code() const;
};

Failure UsageFailure(std::string message);
Failure PlainFailure(std::string message);

std::string FailureText(const std::string& stepName, const Failure& failure);
std::string FailureJson(const std::string& stepName, const Failure& failure);

}  // namespace tavro::tool
