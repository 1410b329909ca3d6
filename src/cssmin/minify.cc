#include "cssmin/minify.h"

// The minifier tokenizes the whole sheet, then walks the tokens once, copying every token except
// white space, comments and redundant semicolons byte for byte. A light parser tracks where each
// token stands (selector, declaration, value, at-rule prelude, media feature, attribute selector
// or unknown ground), because whether white space matters depends on it: "a .b" is not "a.b",
// and "calc(1px + 2px)" needs its blanks, while "a > b" and "color : red" do not.
//
// A run of white space is dropped only where a rule below says it is needless in that place; it
// is written as one blank otherwise, and also where dropping it would glue the neighbours into
// different tokens ("1px solid", "and (", "2n + 1"). A comment between two tokens that would glue
// becomes "/**/". Where a place is not understood the minifier keeps white space: it must never
// change meaning, and a few bytes are cheaper than a broken page.

#include <vector>

#include <fmt/format.h>

#include "cssmin/tokenizer.h"

namespace cssmin {
namespace {

// What the tokens at one place are.
enum class Ctx : unsigned char {
  kGeneric,    // not understood: only the safe-everywhere rules apply
  kSelector,   // a selector list, also inside :not( :is( ...
  kAttribute,  // inside [ ] of a selector
  kDeclName,   // a declaration up to its colon
  kValue,      // a declaration's value
  kPrelude,    // an at-rule's prelude
  kFeature,    // inside ( ) of an at-rule prelude: a media feature or a supports test
};

// What a { } block holds.
enum class BlockKind : unsigned char {
  kRules,    // rules: the sheet, @media, @supports, @keyframes ...
  kDecls,    // declarations (and nested rules): a style rule, @font-face, @page ...
  kGeneric,  // an unknown at-rule's block
};

// The item being read in a block.
enum class Item : unsigned char {
  kNone,       // between items
  kQualified,  // a rule with a selector prelude
  kAtRule,
  kDecl,
  kCustom,  // a custom property declaration, --name: value
  kJunk,    // a declaration-list item that is neither a declaration nor a rule
  kOther,   // an item of an unknown block
};

struct Frame {
  bool block;  // a { } block; else ( ), [ ] or a function
  BlockKind kind = BlockKind::kGeneric;
  Ctx ctx;
  Item item = Item::kNone;
  BlockKind next_block = BlockKind::kGeneric;  // the kind of the { } that would end the item
  bool pending_semicolon = false;              // a ';' held back in case '}' follows
};

bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

bool startsWithLower(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && equalsLower(s.substr(0, lower.size()), lower);
}

bool endsWithLower(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && equalsLower(s.substr(s.size() - lower.size()), lower);
}

bool isAnyOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (equalsLower(name, n)) {
      return true;
    }
  }
  return false;
}

// The block of an at-rule named `name` (without "@"); `nested` inside a style rule.
BlockKind atRuleBlock(std::string_view name, bool nested) {
  if (endsWithLower(name, "keyframes")) {
    return BlockKind::kRules;
  }
  if (isAnyOf(name, {"media", "supports", "document", "-moz-document", "layer", "container",
                     "scope", "starting-style"})) {
    return nested ? BlockKind::kDecls : BlockKind::kRules;
  }
  if (isAnyOf(name, {"font-face",
                     "page",
                     "counter-style",
                     "property",
                     "font-palette-values",
                     "viewport",
                     "-ms-viewport",
                     "-o-viewport",
                     "font-feature-values",
                     "position-try",
                     "view-transition",
                     "top-left-corner",
                     "top-left",
                     "top-center",
                     "top-right",
                     "top-right-corner",
                     "bottom-left-corner",
                     "bottom-left",
                     "bottom-center",
                     "bottom-right",
                     "bottom-right-corner",
                     "left-top",
                     "left-middle",
                     "left-bottom",
                     "right-top",
                     "right-middle",
                     "right-bottom"})) {
    return BlockKind::kDecls;
  }
  return BlockKind::kGeneric;
}

bool isDelim(const Token& t, std::string_view css, char c) {
  return t.type == TokenType::kDelim && css[t.begin] == c;
}

bool isCloser(TokenType t) {
  return t == TokenType::kCloseParen || t == TokenType::kCloseSquare || t == TokenType::kCloseCurly;
}

bool isOpener(TokenType t) {
  return t == TokenType::kOpenParen || t == TokenType::kOpenSquare || t == TokenType::kFunction ||
         t == TokenType::kOpenCurly;
}

// Tokens that end where they end whatever follows them.
bool isSelfContained(TokenType t) {
  switch (t) {
    case TokenType::kString:
    case TokenType::kUrl:
    case TokenType::kFunction:
    case TokenType::kCdo:
    case TokenType::kCdc:
    case TokenType::kColon:
    case TokenType::kSemicolon:
    case TokenType::kComma:
    case TokenType::kOpenSquare:
    case TokenType::kCloseSquare:
    case TokenType::kOpenParen:
    case TokenType::kCloseParen:
    case TokenType::kOpenCurly:
    case TokenType::kCloseCurly:
      return true;
    default:
      return false;
  }
}

// Tokens that no preceding token can swallow (a backslash aside, see below).
bool cannotBeSwallowed(TokenType t) {
  switch (t) {
    case TokenType::kString:
    case TokenType::kColon:
    case TokenType::kSemicolon:
    case TokenType::kComma:
    case TokenType::kOpenSquare:
    case TokenType::kCloseSquare:
    case TokenType::kCloseParen:
    case TokenType::kOpenCurly:
    case TokenType::kCloseCurly:
      return true;
    default:
      return false;
  }
}

// Whether `text` ends with a hex escape ("\\31") that did not take a white space character in.
bool endsWithOpenHexEscape(std::string_view text) {
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  bool open = false;
  std::size_t i = 0;
  while (i < text.size()) {
    open = false;
    if (text[i] != '\\' || i + 1 >= text.size()) {
      ++i;
      continue;
    }
    ++i;
    if (!is_hex(text[i])) {
      ++i;
      continue;
    }
    for (int n = 0; n < 6 && i < text.size() && is_hex(text[i]); ++n) {
      ++i;
    }
    open = i == text.size();
  }
  return open;
}

class Minifier {
 public:
  Minifier(std::string_view css, const std::vector<Token>& tokens, std::string* out)
      : css_(css), toks_(tokens), out_(out) {}

  void run() {
    frames_.push_back(Frame{true, BlockKind::kRules, Ctx::kGeneric});
    for (std::size_t i = 0; i < toks_.size(); ++i) {
      const Token& t = toks_[i];
      if (t.type == TokenType::kWhitespace) {
        pending_space_ = true;
        continue;
      }
      if (t.type == TokenType::kComment) {
        pending_comment_ = true;
        continue;
      }
      if (frames_.back().block) {
        i = blockToken(i);
      } else {
        plainToken(i);
      }
    }
    if (have_last_ && isDelim(last_, css_, '\\')) {
      out_->push_back('\n');  // at the very end "\" would escape nothing and read as a name
    }
  }

 private:
  // A token directly inside a { } block (or the sheet); returns the last index consumed.
  std::size_t blockToken(std::size_t i) {
    const Token& t = toks_[i];
    Frame& f = frames_.back();
    if (t.type == TokenType::kCloseCurly) {
      f.pending_semicolon = false;  // the last declaration needs no ';'
      emit(t, true, true);
      frames_.pop_back();
      if (frames_.back().block) {
        frames_.back().item = Item::kNone;
      }
      return i;
    }
    if (f.item == Item::kNone) {
      // An empty declaration goes; but a ';' after a nested rule's block stays, because older
      // parsers read that rule as a bad declaration that only a ';' ends.
      if (f.kind == BlockKind::kDecls && t.type == TokenType::kSemicolon &&
          (f.pending_semicolon || last_.type == TokenType::kOpenCurly)) {
        return i;
      }
      if (f.pending_semicolon) {
        f.pending_semicolon = false;
        emitSemicolon();
      }
      startItem(f, i);
    }
    if (t.type == TokenType::kOpenCurly) {
      emit(t, true, true);
      BlockKind kind = f.next_block;
      frames_.push_back(
          Frame{true, kind, kind == BlockKind::kGeneric ? Ctx::kGeneric : Ctx::kSelector});
      return i;
    }
    if (t.type == TokenType::kSemicolon && f.item != Item::kQualified) {
      if (f.item == Item::kDecl || f.item == Item::kCustom || f.item == Item::kJunk) {
        f.pending_semicolon = true;
        pending_space_ = false;
        pending_comment_ = false;
      } else {
        emit(t, true, true);
      }
      f.item = Item::kNone;
      return i;
    }
    if (f.ctx == Ctx::kDeclName && t.type == TokenType::kColon) {
      emit(t, true, true);
      f.ctx = Ctx::kValue;
      if (f.item == Item::kCustom) {
        return customValue(i);
      }
      return i;
    }
    plainToken(i);
    return i;
  }

  void startItem(Frame& f, std::size_t i) {
    const Token& t = toks_[i];
    if (f.kind == BlockKind::kGeneric) {
      f.item = Item::kOther;
      f.ctx = Ctx::kGeneric;
      f.next_block = BlockKind::kGeneric;
      return;
    }
    if (t.type == TokenType::kAtKeyword) {
      f.item = Item::kAtRule;
      f.ctx = Ctx::kPrelude;
      f.next_block = atRuleBlock(t.text(css_).substr(1), f.kind == BlockKind::kDecls);
      return;
    }
    f.next_block = BlockKind::kDecls;
    if (f.kind == BlockKind::kRules) {
      f.item = Item::kQualified;
      f.ctx = Ctx::kSelector;
      return;
    }
    // A declaration list: a declaration is a name and a colon; what has a { } block before
    // its end is a nested rule (unless it is a custom property, whose value may hold blocks).
    std::size_t after = nextSignificant(i + 1);
    bool named = t.type == TokenType::kIdent && after < toks_.size() &&
                 toks_[after].type == TokenType::kColon;
    if (named && t.text(css_).substr(0, 2) == "--") {
      f.item = Item::kCustom;
      f.ctx = Ctx::kDeclName;
    } else if (hasBlockBeforeEnd(i)) {
      f.item = Item::kQualified;
      f.ctx = Ctx::kSelector;
    } else if (named) {
      f.item = Item::kDecl;
      f.ctx = Ctx::kDeclName;
    } else {
      f.item = Item::kJunk;
      f.ctx = Ctx::kGeneric;
    }
  }

  std::size_t nextSignificant(std::size_t i) const {
    while (i < toks_.size() &&
           (toks_[i].type == TokenType::kWhitespace || toks_[i].type == TokenType::kComment)) {
      ++i;
    }
    return i;
  }

  // Whether a { comes before the ';' or '}' that ends the item starting at `i`.
  bool hasBlockBeforeEnd(std::size_t i) const {
    for (; i < toks_.size(); ++i) {
      TokenType type = toks_[i].type;
      if (type == TokenType::kOpenCurly) {
        return true;
      }
      if (type == TokenType::kSemicolon || type == TokenType::kCloseCurly) {
        return false;
      }
      if (isOpener(type)) {
        i = toks_[i].match;
      }
    }
    return false;
  }

  // Copies a custom property's value, which starts after the colon at `colon`, as it is: only
  // the white space at its two ends goes. Returns the index of its last token.
  std::size_t customValue(std::size_t colon) {
    std::size_t first = colon + 1;
    while (first < toks_.size() && toks_[first].type == TokenType::kWhitespace) {
      ++first;
    }
    std::size_t end = first;
    while (end < toks_.size() && toks_[end].type != TokenType::kSemicolon &&
           toks_[end].type != TokenType::kCloseCurly) {
      end = isOpener(toks_[end].type) ? toks_[end].match + 1 : end + 1;
    }
    std::size_t last = end;  // one past the last token kept
    while (last > first && toks_[last - 1].type == TokenType::kWhitespace &&
           !(last - 1 > first && isDelim(toks_[last - 2], css_, '\\'))) {
      --last;
    }
    pending_space_ = false;
    pending_comment_ = false;
    if (last == first) {
      return first - 1;
    }
    out_->append(css_.substr(toks_[first].begin, toks_[last - 1].end - toks_[first].begin));
    last_ = toks_[last - 1];
    last_text_ = last_.text(css_);
    last_drop_after_ = false;
    have_last_ = true;
    return last - 1;
  }

  // A token in the current context, with brackets opening and closing frames.
  void plainToken(std::size_t i) {
    const Token& t = toks_[i];
    Frame& f = frames_.back();
    Ctx ctx = f.ctx;
    bool drop_before = false;
    bool drop_after = false;
    switch (t.type) {
      case TokenType::kOpenCurly:
      case TokenType::kCloseCurly:
      case TokenType::kSemicolon:
      case TokenType::kComma:
        drop_before = drop_after = true;
        break;
      case TokenType::kOpenParen:
      case TokenType::kOpenSquare:
      case TokenType::kFunction:
        drop_after = true;
        break;
      case TokenType::kCloseParen:
      case TokenType::kCloseSquare:
        drop_before = true;
        break;
      case TokenType::kColon:
        drop_before = drop_after = ctx == Ctx::kFeature;
        break;
      case TokenType::kDelim: {
        char c = css_[t.begin];
        if (ctx == Ctx::kSelector) {
          drop_before = drop_after = c == '>' || c == '+' || c == '~';
        } else if (ctx == Ctx::kAttribute) {
          // [href $= ".pdf"]: around "=" and "$=", "~=" and the like, but not inside "$ =".
          auto is_matcher = [](char m) {
            return m == '~' || m == '|' || m == '^' || m == '$' || m == '*';
          };
          std::size_t next = i + 1;  // comments go, so look past them
          while (next < toks_.size() && toks_[next].type == TokenType::kComment) {
            ++next;
          }
          bool before_equals =
              is_matcher(c) && next < toks_.size() && isDelim(toks_[next], css_, '=');
          bool after_matcher = last_.type == TokenType::kDelim && is_matcher(css_[last_.begin]);
          drop_before = (c == '=' && !after_matcher) || before_equals;
          drop_after = c == '=';
        } else if (ctx == Ctx::kValue) {
          drop_before = drop_after = c == '!' || c == '/';
        }
        break;
      }
      default:
        break;
    }
    emit(t, drop_before, drop_after);
    if (t.type == TokenType::kOpenCurly) {
      frames_.push_back(Frame{true, BlockKind::kGeneric, Ctx::kGeneric});
    } else if (isOpener(t.type)) {
      frames_.push_back(Frame{false, BlockKind::kGeneric, insideContext(ctx, t)});
    } else if (isCloser(t.type)) {
      frames_.pop_back();
    }
  }

  // The context inside a bracket or function opened by `t` in context `ctx`.
  Ctx insideContext(Ctx ctx, const Token& t) const {
    std::string_view name = t.type == TokenType::kFunction ? t.text(css_) : std::string_view();
    switch (ctx) {
      case Ctx::kSelector:
        if (t.type == TokenType::kOpenSquare) {
          return Ctx::kAttribute;
        }
        // :not( :is( :has( hold selectors; :nth-child(2n + 1) holds a formula.
        return t.type == TokenType::kFunction && !startsWithLower(name, "nth-") ? Ctx::kSelector
                                                                                : Ctx::kGeneric;
      case Ctx::kPrelude:
      case Ctx::kFeature:
        if (t.type == TokenType::kOpenParen) {
          return Ctx::kFeature;
        }
        return equalsLower(name, "selector(") ? Ctx::kSelector : Ctx::kGeneric;
      case Ctx::kValue:
        return t.type == TokenType::kOpenSquare ? Ctx::kGeneric : Ctx::kValue;
      default:
        return Ctx::kGeneric;
    }
  }

  // Whether `t`, written right after the last token, would change how that one is read.
  bool wouldGlue(const Token& t) {
    if (isSelfContained(last_.type) || cannotBeSwallowed(t.type)) {
      return false;
    }
    // "<" "!" "--" would read as <!--.
    if ((isDelim(last_, css_, '<') && isDelim(t, css_, '!')) ||
        (isDelim(last_, css_, '!') && out_->ends_with("<!") && t.text(css_).starts_with("--"))) {
      return true;
    }
    // A token's end depends on at most three more characters.
    glue_.assign(last_text_);
    glue_.append(t.text(css_).substr(0, 4));
    Token first{};
    return !lexToken(glue_, 0, &first) || first.type != last_.type ||
           first.end != last_text_.size();
  }

  void emit(const Token& t, bool drop_before, bool drop_after) {
    if (have_last_) {
      bool adjacent = last_.end == t.begin && !pending_space_ && !pending_comment_;
      if (!adjacent && isDelim(last_, css_, '\\')) {
        out_->push_back('\n');  // a lone "\" came before a line break; anything else escapes
      } else if (pending_space_ && !(last_drop_after_ || drop_before)) {
        writeSpace();
      } else if (!adjacent && wouldGlue(t)) {
        if (pending_space_) {
          writeSpace();
        } else {
          out_->append("/**/");
        }
      }
    }
    out_->append(t.text(css_));
    last_ = t;
    last_text_ = t.text(css_);
    last_drop_after_ = drop_after;
    have_last_ = true;
    pending_space_ = false;
    pending_comment_ = false;
  }

  // One blank after the last token. A hex escape at its very end would take the blank in as
  // its own end, so there a comment keeps the two apart.
  void writeSpace() {
    if (endsWithOpenHexEscape(last_text_)) {
      out_->append("/**/");
    }
    out_->push_back(' ');
  }

  void emitSemicolon() {
    if (isDelim(last_, css_, '\\')) {
      out_->push_back('\n');
    }
    out_->push_back(';');
    last_ = Token{TokenType::kSemicolon, 0, 0, 0};
    last_text_ = ";";
    last_drop_after_ = true;
    have_last_ = true;
  }

  std::string_view css_;
  const std::vector<Token>& toks_;
  std::string* out_;
  std::vector<Frame> frames_;
  bool pending_space_ = false;    // white space since the last token written
  bool pending_comment_ = false;  // a comment since the last token written
  bool have_last_ = false;
  Token last_{};
  std::string_view last_text_;
  bool last_drop_after_ = false;
  std::string glue_;
};

}  // namespace

Error Minify(std::string_view media_type, std::string_view css, std::string* out) {
  if (media_type != "text/css") {
    return Error(fmt::format("css: unsupported media type \"{}\"", media_type));
  }
  std::string copy;
  if (!css.empty() && css.data() >= out->data() && css.data() <= out->data() + out->size()) {
    copy.assign(css);  // appending to *out would move the text being read
    css = copy;
  }
  std::vector<Token> tokens;
  tokens.reserve(css.size() / 4);
  if (Error err = tokenize(css, &tokens)) {
    return err;
  }
  out->reserve(out->size() + css.size());
  size_t start = out->size();
  Minifier(css, tokens, out).run();
  // A U+FEFF that the removed white space brought to the front would be read as a byte-order
  // mark and dropped; written as an escape it stays the code point it was.
  if (out->compare(start, 3, "\xEF\xBB\xBF") == 0)
    out->replace(start, 3, "\\feff ");
  return Error();
}

}  // namespace cssmin
