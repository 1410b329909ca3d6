/*
 * Parses and runs a small text-template language. Template::Parse hands the source to a Parser,
 * which builds a tree of Node under a root list: text, field and if nodes, with an if's two
 * branches in body and alt. Execute walks that tree with an Executor, looking each field up in the
 * Record and appending to the caller's string. The Parser's stack of Frames decides which list the
 * next node joins, and its line_ counts newlines over both text and actions so that every error
 * can name a line. Parser and Executor keep a reference to the template's name, so they must not
 * outlive the call that creates them.
 */
#include "tmpl/template.h"

// The parser makes one pass over the text: it finds each "{{", reads the action up to the next
// "}}", and hangs text, field and if nodes on the list that is open at that point. Open {{if}}s
// are kept on an explicit stack, so nesting costs no native stack while parsing; execution
// recurses once per nesting level, which the parser bounds.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/number.h"

namespace tmpl {

// The parser makes only kText, kField and kIf nodes. A kList appears only as the root, whose body
// Execute runs.
struct Node {
  enum class Kind { kList, kText, kField, kIf };
  Kind kind = Kind::kList;
  std::string text;  // kText: the text; kField and kIf: the field name
  int line = 0;
  std::vector<Node> body;  // kList: the items; kIf: the then branch
  std::vector<Node> alt;   // kIf: the else branch (holds one kIf node for {{else if}})
};

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
// Caps the number of open {{if}} frames. The check runs before the push and the root frame counts
// too, so 1000 nested ifs are accepted and the 1001st is an error.
constexpr int kMaxDepth = 1000;

// The white space of actions and of trimming: blank, tab, CR and LF.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// `first` rules out digits, so ".a1" is a field name and ".1a" is not.
bool isIdentChar(char c, bool first) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (!first && c >= '0' && c <= '9');
}

// Counts only LF, so a line ended by a lone CR does not advance the line number.
int countLines(std::string_view s) {
  int n = 0;
  for (char c : s) {
    n += c == '\n' ? 1 : 0;
  }
  return n;
}

// Runs of blanks separate words and yield no empty words. An all-blank action gives an empty
// vector, which command reports as "missing value for command".
std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) {
      ++i;
    }
    std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) {
      ++i;
    }
    if (i > start) {
      words.push_back(s.substr(start, i - start));
    }
  }
  return words;
}

// A field reference ".Name"; returns the name, or empty when `word` is not one.
std::string_view fieldName(std::string_view word) {
  if (word.size() < 2 || word[0] != '.' || !isIdentChar(word[1], true)) {
    return {};
  }
  for (char c : word.substr(2)) {
    if (!isIdentChar(c, false)) {
      return {};
    }
  }
  return word.substr(1);
}

class Parser {
 public:
  Parser(const std::string& name, std::string_view src) : name_(name), src_(src) {}

  Error run(Node* root) {
    stack_.push_back({root, false, 0});
    std::size_t pos = 0;
    bool trim_left_of_text = false;  // the previous action ended with " -}}"
    while (pos <= src_.size()) {
      std::size_t open = src_.find(kOpen, pos);
      std::size_t text_end = open == std::string_view::npos ? src_.size() : open;
      std::string_view text = src_.substr(pos, text_end - pos);
      int text_line = line_;
      line_ += countLines(text);
      if (trim_left_of_text) {
        while (!text.empty() && isSpace(text.front())) {
          text.remove_prefix(1);
        }
      }
      std::size_t action = open + kOpen.size();
      // "{{-" trims only when a blank follows, so "{{-x}}" is read as the action "-x". For "a
      // \n{{- .X}}", the text becomes "a" and the action starts after "{{- ".
      bool trim_right_of_text = open != std::string_view::npos && action + 1 < src_.size() &&
                                src_[action] == '-' && isSpace(src_[action + 1]);
      if (trim_right_of_text) {
        while (!text.empty() && isSpace(text.back())) {
          text.remove_suffix(1);
        }
        action += 2;
      }
      if (!text.empty()) {
        current().push_back(Node{Node::Kind::kText, std::string(text), text_line, {}, {}});
      }
      if (open == std::string_view::npos) {
        break;
      }
      std::size_t next = 0;
      if (Error err = action_(action, &next, &trim_left_of_text)) {
        return err;
      }
      // line_ moves past the action's newlines only after it is parsed. Nodes and errors from an
      // action that spans lines therefore carry the line where it starts.
      line_ += countLines(src_.substr(open, next - open));
      pos = next;
    }
    // The root frame always stays at the bottom, so a second frame means an if chain was never
    // ended. The error names the line of the {{if}} that opened the innermost one.
    if (stack_.size() > 1) {
      return errorAt(stack_.back().if_line, "unclosed {{if}}");
    }
    return Error();
  }

 private:
  // The node pointer stays valid because, while a frame is open, nothing is appended to the vector
  // that holds its node. Appends go only into the top frame's own body or alt.
  struct Frame {
    Node* node;  // the root list, or the innermost if of an if/else-if chain
    bool in_else;
    int if_line;  // line of the {{if}} that opened the chain
  };

  // For the root, nodes join its body. For an if, they join the then or the else branch, as
  // in_else says.
  std::vector<Node>& current() {
    Frame& f = stack_.back();
    if (f.node->kind == Node::Kind::kList) {
      return f.node->body;
    }
    return f.in_else ? f.node->alt : f.node->body;
  }

  Error errorAt(int line, std::string_view what) const {
    return Error(fmt::format("template: {}:{}: {}", name_, line, what));
  }

  // Reads the action whose inside starts at `start`; sets `*next` past its "}}".
  Error action_(std::size_t start, std::size_t* next, bool* trim_after) {
    if (src_.substr(start, 2) == "/*") {
      std::size_t end = src_.find("*/", start + 2);
      if (end == std::string_view::npos) {
        return errorAt(line_, "unclosed comment");
      }
      std::size_t after = end + 2;
      *trim_after = false;
      if (after + 1 < src_.size() && isSpace(src_[after]) && src_[after + 1] == '-') {
        *trim_after = true;
        after += 2;
      }
      if (src_.substr(after, kClose.size()) != kClose) {
        return errorAt(line_, "comment ends before closing delimiter");
      }
      *next = after + kClose.size();
      return Error();
    }
    // An ordinary action ends at the first "}}".
    std::size_t close = src_.find(kClose, start);
    if (close == std::string_view::npos) {
      return errorAt(line_, "unclosed action");
    }
    *next = close + kClose.size();
    std::size_t inner_end = close;
    *trim_after = close >= start + 2 && src_[close - 1] == '-' && isSpace(src_[close - 2]);
    if (*trim_after) {
      inner_end -= 2;
    }
    std::string_view inner = src_.substr(start, inner_end - start);
    if (inner.find("/*") != std::string_view::npos) {
      return errorAt(line_, "misplaced comment: a comment action is written {{/* ... */}}");
    }
    return command(splitWords(inner));
  }

  Error command(const std::vector<std::string_view>& words) {
    if (words.empty()) {
      return errorAt(line_, "missing value for command");
    }
    std::string_view w = words[0];
    // The if is appended to the current list before its frame is pushed, so the frame points at
    // the copy that lives in the tree. line_ is recorded as the chain's if_line.
    if (w == "if") {
      Node node;
      if (Error err = newIf(words, 1, &node)) {
        return err;
      }
      if (stack_.size() > kMaxDepth) {
        return errorAt(line_, "{{if}} nested too deeply");
      }
      current().push_back(std::move(node));
      stack_.push_back({&current().back(), false, line_});
      return Error();
    }
    if (w == "else") {
      // An else needs an open if whose then branch is still current, so a second {{else}} in the
      // same if is refused.
      if (stack_.size() < 2 || stack_.back().in_else) {
        return errorAt(line_, "unexpected {{else}}");
      }
      Frame& f = stack_.back();
      f.in_else = true;
      if (words.size() == 1) {
        return Error();
      }
      if (words[1] != "if") {
        return errorAt(line_, fmt::format("unexpected \"{}\" in else", words[1]));
      }
      Node node;
      if (Error err = newIf(words, 2, &node)) {
        return err;
      }
      // "else if" puts a new if into the chain's alt and moves the frame onto it. Its in_else is
      // cleared, so a later {{else}} belongs to the new if, and the frame keeps the first if's
      // line.
      f.node->alt.push_back(std::move(node));
      f.node = &f.node->alt.back();
      f.in_else = false;
      return Error();
    }
    if (w == "end") {
      if (words.size() > 1) {
        return errorAt(line_, fmt::format("unexpected \"{}\" in end", words[1]));
      }
      if (stack_.size() < 2) {
        return errorAt(line_, "unexpected {{end}}");
      }
      // One {{end}} pops one frame, which closes a whole if/else-if chain.
      stack_.pop_back();
      return Error();
    }
    // w is never empty here, since splitWords yields no empty words.
    if (w[0] == '.') {
      std::string_view field = fieldName(w);
      if (field.empty()) {
        return errorAt(line_, fmt::format("bad field name \"{}\"", w));
      }
      if (words.size() > 1) {
        return errorAt(line_, fmt::format("unexpected \"{}\" after {}", words[1], w));
      }
      current().push_back(Node{Node::Kind::kField, std::string(field), line_, {}, {}});
      return Error();
    }
    return errorAt(line_, fmt::format("unexpected \"{}\" in action", w));
  }

  // Builds the if node of words[at - 1] ("if") with its condition words[at].
  Error newIf(const std::vector<std::string_view>& words, std::size_t at, Node* node) {
    if (words.size() <= at) {
      return errorAt(line_, "missing value for if");
    }
    std::string_view field = fieldName(words[at]);
    if (field.empty()) {
      return errorAt(line_, fmt::format("bad field name \"{}\" in if", words[at]));
    }
    if (words.size() > at + 1) {
      return errorAt(line_, fmt::format("unexpected \"{}\" in if", words[at + 1]));
    }
    *node = Node{Node::Kind::kIf, std::string(field), line_, {}, {}};
    return Error();
  }

  const std::string& name_;
  std::string_view src_;
  int line_ = 1;
  std::vector<Frame> stack_;
};

void appendValue(const FieldValue& value, std::string* out) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    out->append(*s);
  } else if (const auto* d = std::get_if<double>(&value)) {
    // Doubles are written by AppendShortest.
    AppendShortest(*d, 21, out);  // exponent form from 1e21 on, as %v prints a float
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    fmt::format_to(std::back_inserter(*out), "{}", *i);
  } else {
    // bool is the only alternative left, so std::get cannot fail here.
    out->append(std::get<bool>(value) ? "true" : "false");
  }
}

// Only the empty string, 0, -0.0 and false are false.
bool isTrue(const FieldValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    return !s->empty();
  }
  if (const auto* d = std::get_if<double>(&value)) {
    return *d != 0;
  }
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    return *i != 0;
  }
  return std::get<bool>(value);
}

// Output goes straight into out_, so text produced before an error stays there. run recurses once
// per if branch it enters.
class Executor {
 public:
  Executor(const std::string& name, const Record& data, std::string* out)
      : name_(name), data_(data), out_(out) {}

  Error run(const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
      switch (node.kind) {
        case Node::Kind::kText:
          out_->append(node.text);
          break;
        case Node::Kind::kField: {
          const FieldValue* value = nullptr;
          if (Error err = lookup(node, &value)) {
            return err;
          }
          appendValue(*value, out_);
          break;
        }
        case Node::Kind::kIf: {
          const FieldValue* value = nullptr;
          if (Error err = lookup(node, &value)) {
            return err;
          }
          // Only the branch taken is run, so an unknown field in the other branch is not an error.
          if (Error err = run(isTrue(*value) ? node.body : node.alt)) {
            return err;
          }
          break;
        }
        case Node::Kind::kList:
          if (Error err = run(node.body)) {
            return err;
          }
          break;
      }
    }
    return Error();
  }

 private:
  // The pointer set in *value points into data_ and is used only during the same run.
  Error lookup(const Node& node, const FieldValue** value) const {
    auto it = data_.find(node.text);
    if (it == data_.end()) {
      return Error(
          fmt::format("template: {}:{}: unknown field \"{}\"", name_, node.line, node.text));
    }
    *value = &it->second;
    return Error();
  }

  const std::string& name_;
  const Record& data_;
  std::string* out_;
};

}  // namespace

// These are defaulted here, where Node is complete, because destroying a std::unique_ptr<Node>
// needs the full type.
Template::Template() = default;
Template::~Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

// The tree is built in a fresh root and moved into *out only on success. name is moved only after
// the Parser that refers to it is gone.
Error Template::Parse(std::string name, std::string_view text, Template* out) {
  auto root = std::make_unique<Node>();
  if (Error err = Parser(name, text).run(root.get())) {
    return err;
  }
  out->name_ = std::move(name);
  out->root_ = std::move(root);
  return Error();
}

Error Template::ParseFile(const std::string& path, Template* out) {
  // The file is read in 64 KiB chunks until fread returns 0. errno is saved before fclose so that
  // fclose cannot overwrite it.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return Error(fmt::format("open {}: {}", path, std::generic_category().message(errno)));
  }
  std::string text;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
  }
  bool failed = std::ferror(f) != 0;
  int read_errno = errno;
  std::fclose(f);
  if (failed) {
    return Error(fmt::format("read {}: {}", path, std::generic_category().message(read_errno)));
  }
  // Only '/' separates path parts: "a/b/x.tmpl" is named "x.tmpl".
  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return Parse(std::move(name), text, out);
}

Error Template::Execute(const Record& data, std::string* out) const {
  // root_ is null in a default-constructed or moved-from Template.
  if (root_ == nullptr) {
    return Error(fmt::format("template: {}: the template has not been parsed", name_));
  }
  return Executor(name_, data, out).run(root_->body);
}

}  // namespace tmpl
