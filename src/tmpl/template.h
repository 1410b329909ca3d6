#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace tmpl {

/// One field value of a record: text, a number or a flag. Text is inserted as is, integers in
/// decimal, doubles in their shortest exact form ("595.28", "612", "1e+21"), flags as
/// "true"/"false". In `{{if}}` the empty text, zero and false count as false.
using FieldValue = std::variant<std::string, double, std::int64_t, bool>;
/// A record: field name -> value. Templates name fields as `{{ .Name }}`.
using Record = std::map<std::string, FieldValue, std::less<>>;

struct Node;

/// A parsed text template: `{{ .Field }}` inserts a field unescaped, `{{- ` / ` -}}` trim the
/// white space before / after the action, `{{/* comment */}}`, and
/// `{{if .X}}…{{else if .Y}}…{{else}}…{{end}}` (nestable). Anything else between `{{` and `}}`
/// is a parse error. Errors read "template: <name>:<line>: <what>".
class Template {
 public:
  Template();
  ~Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  /// Parses `text` under `name`. Returns a parse error naming the template and the line;
  /// `*out` is replaced only on success.
  static Error Parse(std::string name, std::string_view text, Template* out);
  /// Reads and parses a file; the template is named after the file's base name. A file that
  /// cannot be read gives "open <path>: <system message>" (or "read <path>: ...").
  static Error ParseFile(const std::string& path, Template* out);

  /// Executes the template with `data`, appending to `out`. An unknown field is an execution
  /// error naming the template, the line and the field; output made before it stays in `out`.
  /// A template that was never parsed is an error.
  Error Execute(const Record& data, std::string* out) const;

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<Node> root_;
};

}  // namespace tmpl
