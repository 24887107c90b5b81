// SPDX-License-Identifier: BSD-2-Clause
#include "report.h"

#include <algorithm>
#include <cstdio>

#include "errors/error_codes.h"

namespace tavro::tool {

// Children live in a deque, so push_back leaves references to earlier children valid. That is why
// Object, List and Item can hand out a reference to the new child while the parent keeps growing.
Report& Report::Add(Kind kind, const std::string& key) {
  children_.push_back(Report(kind, key));
  return children_.back();
}

// Scalar adders return the parent, not the child, so calls chain on one level: r.Text("a",
// "x").Number("b", 2) gives two siblings under r.
Report& Report::Text(const std::string& key, const std::string& value) {
  Add(Kind::kText, key).scalar_ = value;
  return *this;
}

Report& Report::Number(const std::string& key, std::int64_t value) {
  Add(Kind::kNumber, key).number_ = value;
  return *this;
}

Report& Report::Bool(const std::string& key, bool value) {
  Add(Kind::kBool, key).flag_ = value;
  return *this;
}

// Object, List and Item return the new child instead, so further values go one level down. Item
// and the two item adders give an empty key, which ToJson drops inside lists and ToText shows as a
// "- " line.
Report& Report::Object(const std::string& key) { return Add(Kind::kObject, key); }
Report& Report::List(const std::string& key) { return Add(Kind::kList, key); }
Report& Report::Item() { return Add(Kind::kObject, {}); }
void Report::TextItem(const std::string& value) { Add(Kind::kText, {}).scalar_ = value; }
void Report::NumberItem(std::int64_t value) { Add(Kind::kNumber, {}).number_ = value; }

std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// Text output spells booleans yes and no, where ScalarJson gives true and false; objects and lists
// have no scalar form and give an empty string.
std::string Report::ScalarText() const {
  switch (kind_) {
    case Kind::kText: return scalar_;
    case Kind::kNumber: return std::to_string(number_);
    case Kind::kBool: return flag_ ? "yes" : "no";
    default: return {};
  }
}

std::string Report::ScalarJson() const {
  switch (kind_) {
    case Kind::kText: return JsonQuoted(scalar_);
    case Kind::kNumber: return std::to_string(number_);
    case Kind::kBool: return flag_ ? "true" : "false";
    default: return {};
  }
}

// Scalars are written through ScalarJson. In objects a message goes first as a "message" member,
// ahead of the children; list children are written without their keys. Example: an object with
// message "done" and a number n = 3 gives {"message":"done","n":3}.
std::string Report::ToJson() const {
  if (kind_ != Kind::kObject && kind_ != Kind::kList) return ScalarJson();
  const bool object = kind_ == Kind::kObject;
  std::string out = object ? "{" : "[";
  bool first = true;
  if (object && !message_.empty()) {
    out += "\"message\":" + JsonQuoted(message_);
    first = false;
  }
  for (const Report& child : children_) {
    if (!first) out += ",";
    first = false;
    if (object) out += JsonQuoted(child.key_) + ":";
    out += child.ToJson();
  }
  return out + (object ? "}" : "]");
}

// Objects as "key: value" lines, nested ones indented; lists as "- " items. A message stands
// for the plain values beside it: only nested objects and lists follow it.
std::string Report::ToText(int indent) const {
  // Children are written at indent + 2, so each nesting level is two spaces deeper than its
  // parent.
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string out;
  if (!message_.empty()) out += pad + message_ + "\n";
  for (const Report& child : children_) {
    const bool scalar = child.kind_ != Kind::kObject && child.kind_ != Kind::kList;
    // With a message set, plain values are left out of text output, but nested objects and lists
    // still follow it.
    if (!message_.empty() && scalar) continue;
    const std::string label = child.key_.empty() ? pad + "- " : pad + child.key_ + ":";
    if (child.kind_ == Kind::kObject && child.key_.empty()) {
      // A list item: its first line after the dash, the rest aligned under it.
      const std::string body = child.ToText(indent + 2);
      // The body's first line starts with pad plus two spaces; cutting them lets it follow the
      // dash. At indent 0 an item {a:1, b:2} has body "  a: 1\n  b: 2\n", which gives "- a: 1\n
      // b: 2\n". std::min keeps substr inside an empty body.
      out += label + body.substr(std::min(body.size(), pad.size() + 2));
    } else if (child.kind_ == Kind::kObject || child.kind_ == Kind::kList) {
      out += label + "\n" + child.ToText(indent + 2);
    } else {
      // A keyed scalar reads "key: value"; a list's scalar item reads "- value", with no second
      // space after the dash.
      out += label + (child.key_.empty() ? "" : " ") + child.ScalarText() + "\n";
    }
  }
  return out;
}

// The front of codes is the oldest entry and so the root cause; with no codes there is no code,
// even when result is set.
std::optional<std::int32_t> Failure::Code() const {
  if (!codes.empty()) return codes.front();
  return std::nullopt;
}

// Exit status 2 marks a command-line error; PlainFailure keeps the default 1 of a refused
// operation.
Failure UsageFailure(std::string message) {
  Failure failure;
  failure.message = std::move(message);
  failure.exitStatus = 2;
  return failure;
}

Failure PlainFailure(std::string message) {
  Failure failure;
  failure.message = std::move(message);
  return failure;
}

namespace {
// ErrorMeaning gives null for a number it does not know, and that becomes a fixed phrase here.
std::string Meaning(std::int32_t code) {
  const char* meaning = ErrorMeaning(code);
  return meaning ? meaning : "not a code of the library";
}

std::string CodeList(const std::vector<std::int32_t>& codes) {
  std::string out;
  for (std::int32_t code : codes) {
    if (!out.empty()) out += ' ';
    out += std::to_string(code);
  }
  return out;
}
}  // namespace

// The first line names the step, the message and the root-cause code. A second line appears only
// with a result or more than one code, since a single code is already on the first line: codes {3,
// 7} and no result add "  error stack (oldest first): 3 7".
std::string FailureText(const std::string& stepName, const Failure& failure) {
  std::string out = "tavro: " + stepName + ": " + failure.message;
  if (auto code = failure.Code()) out += ": error " + std::to_string(*code) + ", " + Meaning(*code);
  out += "\n";
  if (failure.result || failure.codes.size() > 1) {
    out += "  ";
    if (failure.result) out += "result " + std::to_string(*failure.result);
    if (failure.result && !failure.codes.empty()) out += "; ";
    if (!failure.codes.empty()) out += "error stack (oldest first): " + CodeList(failure.codes);
    out += "\n";
  }
  if (failure.systemError) {
    out +=
        "  system error " + std::to_string(*failure.systemError) + ": " + failure.systemText + "\n";
  }
  for (const std::string& note : failure.notes) out += "  " + note + "\n";
  return out;
}

// One JSON object per failure. "stack" and "notes" are always present, empty when there is
// nothing. "error", "result" and "system_error" appear only when set.
std::string FailureJson(const std::string& stepName, const Failure& failure) {
  std::string out = "{\"step\":" + JsonQuoted(stepName) +
                    ",\"ok\":false,\"message\":" + JsonQuoted(failure.message);
  if (auto code = failure.Code()) {
    out += ",\"error\":" + std::to_string(*code) + ",\"meaning\":" + JsonQuoted(Meaning(*code));
  }
  if (failure.result) out += ",\"result\":" + std::to_string(*failure.result);
  if (failure.systemError) {
    out += ",\"system_error\":" + std::to_string(*failure.systemError) +
           ",\"system_text\":" + JsonQuoted(failure.systemText);
  }
  out += ",\"stack\":[";
  for (std::size_t i = 0; i < failure.codes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(failure.codes[i]);
  }
  out += "],\"notes\":[";
  for (std::size_t i = 0; i < failure.notes.size(); ++i) {
    if (i) out += ',';
    out += JsonQuoted(failure.notes[i]);
  }
  return out + "],\"exit\":" + std::to_string(failure.exitStatus) + "}";
}

}  // namespace tavro::tool
