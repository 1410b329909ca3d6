#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace tmpl {

/// One field value of a record: text, a number or a flag.
using FieldValue = std::variant<std::string, double, std::int64_t, bool>;
/// A record: field name -> value. Templates name fields as `{{ .Name }}`.
using Record = std::map<std::string, FieldValue, std::less<>>;

struct Node;

/// A parsed text template: `{{ .Field }}` inserts a field unescaped, `{{-`/`-}}` trim white
/// space, `{{/* comment */}}`, `{{if .X}}…{{else}}…{{end}}`.
class Template {
 public:
  Template();
  ~Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  /// Parses `text` under `name`. Returns a parse error naming the template and the line.
  static Error Parse(std::string name, std::string_view text, Template* out);
  /// Reads and parses a file; the template is named after the file's base name.
  static Error ParseFile(const std::string& path, Template* out);

  /// Executes the template with `data`, appending to `out`. An unknown field is an execution
  /// error naming the template, the line and the field; output made before it stays in `out`.
  Error Execute(const Record& data, std::string* out) const;

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<Node> root_;
};

}  // namespace tmpl
