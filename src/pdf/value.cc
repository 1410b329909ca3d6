/*
 * Implements the queries of Value and the text forms of objects. Value methods read the Object
 * variant through get<T> and give a zero or empty result for the wrong kind. Dictionary and array
 * entries go through resolveIn, so they come back as Values carrying the same reader and parent
 * reference. objfmt prints any object or token recursively, with quoted, nameForm and stringForm
 * escaping strings and names. deepEqual walks two objects in parallel in the same shape. Kind,
 * typeName and resolveIn index by alternative number, so they depend on the order of
 * Object::Variant.
 */
#include "pdf/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "common/number.h"
#include "pdf/reader.h"
#include "pdf/text.h"

namespace pdf {

namespace {

// Merges several lambdas into one visitor for std::visit; the deduction guide below lets
// overloaded{...} infer the lambda types.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// Shortest decimal that reads back as `v`, in exponent form below 1e-4 and from 1e6 on.
std::string formatReal(double v) {
  return Shortest(v, 6);
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the byte does not begin a
// valid sequence.
size_t decodeUTF8(std::string_view s, size_t i, char32_t* cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  char32_t v;
  char32_t min;
  // The lead byte fixes both the length and the smallest value that length may encode, so overlong
  // forms fail; e.g. C0 80 decodes to 0, below min 0x80, and gives 0.
  if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of s gives 0 instead of reading past it.
  if (i + n > s.size())
    return 0;
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80)
      return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Surrogate code points and values above 0x10FFFF are not valid UTF-8 scalars, so they are
  // treated like any bad byte.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return n;
}

// Printable in the sense of letters, marks, numbers, punctuation, symbols and the ASCII space.
// Without a Unicode database this keeps out the control, format, separator, surrogate,
// private-use and non-character ranges.
bool isPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
    return false;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || c == 0x180E)
    return false;
  if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F))
    return false;
  if (c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB))
    return false;
  if (c >= 0xE000 && c <= 0xF8FF)
    return false;
  // The mask ignores the plane, so the last two code points of every plane (U+FFFE, U+1FFFF and so
  // on) are excluded.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF))
    return false;
  if (c >= 0xE0000)
    return false;
  return true;
}

// A name as a PDF file writes it: bytes outside printable ASCII, and '#', as #xx, so that a
// message never carries the file's raw bytes.
std::string nameForm(std::string_view n) {
  std::string out;
  for (char c : n) {
    uint8_t b = static_cast<uint8_t>(c);
    // The space itself is escaped as well; e.g. a name holding "a b#" prints as a#20b#23.
    if (b <= 0x20 || b >= 0x7F || b == '#')
      out += fmt::format("#{:02x}", b);
    else
      out += c;
  }
  return out;
}

std::string stringForm(const std::string& s) {
  // isPDFDocEncoded already rejects UTF-16, so this order does not hide the FE FF case. Bytes
  // fitting neither are passed raw, and quoted escapes whatever is not valid UTF-8.
  if (isPDFDocEncoded(s))
    return quoted(pdfDocDecode(s));
  if (isUTF16(s))
    return quoted(utf16Decode(std::string_view(s).substr(2)));
  return quoted(s);
}

// A value without a document (built in memory) cannot follow references.
Value resolveIn(Reader* r, objptr parent, const Object& x) {
  if (r != nullptr)
    return r->resolve(parent, x);
  // Alternatives past index 8 (objptr, ObjDef, keyword, EofToken) cannot be resolved without a
  // reader, so they give a fully null Value.
  if (x.v.index() > 8)
    return Value();
  return Value(nullptr, parent, x);
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  // Advances one UTF-8 sequence at a time. A byte that starts none is printed as \x and skipped
  // alone, so bytes 61 FF 0A come out as "a\xff\n".
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    char32_t cp = 0;
    size_t n = decodeUTF8(s, i, &cp);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      i++;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // C0 controls with no named escape above, e.g. 0x01, come out as \x01.
        if (cp < 0x20) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (!isPrintable(cp)) {
          if (cp > 0xFFFF) {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
          } else {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
          }
        } else {
          // Printable characters keep their original bytes, so valid text reads unchanged.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string charLiteral(uint8_t c) {
  // Reuses quoted's escaping and then reframes it in single quotes. The two quote characters are
  // swapped: in single quotes ' needs a backslash and " does not. A byte from 0x80 up is not valid
  // UTF-8 alone.
  std::string s = quoted(std::string(1, static_cast<char>(c)));
  if (c == '\'')
    return "'\\''";
  if (c == '"')
    return "'\"'";
  if (c >= 0x80)
    return fmt::format("'\\x{:02x}'", c);
  // Strips quoted's surrounding double quotes; e.g. a newline gives '\n' and 0x01 gives '\x01'.
  return fmt::format("'{}'", s.substr(1, s.size() - 2));
}

std::string ptrText(objptr p) {
  // The doubled braces are fmt's literal braces, so objptr 5 0 prints as {5 0}.
  return fmt::format("{{{} {}}}", p.id, p.gen);
}

std::string objfmt(const Object& x) {
  return std::visit(
      overloaded{
          [](const std::monostate&) -> std::string { return "<nil>"; },
          [](bool b) -> std::string { return b ? "true" : "false"; },
          [](int64_t i) -> std::string { return std::to_string(i); },
          [](double d) -> std::string { return formatReal(d); },
          [](const std::string& s) -> std::string { return stringForm(s); },
          [](const pdf::name& n) -> std::string { return "/" + nameForm(n.s); },
          [](const std::shared_ptr<const dict>& d) -> std::string {
            // Entries come out in byte order of the keys, since dict is a std::map; e.g. <</A 1 /B
            // "x">>.
            std::string out = "<<";
            bool first = true;
            for (const auto& [k, v] : d->m) {
              if (!first)
                out += ' ';
              first = false;
              out += '/';
              out += nameForm(k);
              out += ' ';
              out += objfmt(v);
            }
            return out + ">>";
          },
          [](const std::shared_ptr<const array>& a) -> std::string {
            std::string out = "[";
            for (size_t i = 0; i < a->size(); i++) {
              if (i > 0)
                out += ' ';
              out += objfmt((*a)[i]);
            }
            return out + "]";
          },
          [](const stream& s) -> std::string {
            // Prints the stream dictionary and the data offset, such as <</Length 5>>@120, without
            // reading any data.
            return objfmt(Object(s.hdr)) + "@" + std::to_string(s.offset);
          },
          [](const objptr& p) -> std::string { return fmt::format("{} {} R", p.id, p.gen); },
          [](const ObjDef& d) -> std::string {
            // Prints the definition's reference and then its object, e.g. {3 0 obj}<</Type
            // /Page>>.
            return fmt::format("{{{} {} obj}}", d.ptr.id, d.ptr.gen) + objfmt(*d.obj);
          },
          [](const keyword& k) -> std::string {
            std::string out;
            for (char c : k.s) {
              uint8_t b = static_cast<uint8_t>(c);
              if (b < 0x20 || b >= 0x7F)
                out += fmt::format("\\x{:02x}", b);
              else
                out += c;
            }
            return out;
          },
          [](const EofToken&) -> std::string { return "EOF"; },
      },
      x.v);
}

std::string typeName(const Object& x) {
  static const char* const kNames[] = {"null",   "bool",    "integer", "real",   "string",
                                       "name",   "dict",    "array",   "stream", "objptr",
                                       "objdef", "keyword", "EOF"};
  // One name per alternative in variant order, so every index of the 13 alternatives has an entry.
  return kNames[x.v.index()];
}

bool deepEqual(const Object& a, const Object& b) {
  // With equal indexes, each b.get<T>() below finds the same alternative as a and is non-null.
  if (a.v.index() != b.v.index())
    return false;
  return std::visit(overloaded{
                        [](const std::monostate&) { return true; },
                        [&](bool x) { return x == *b.get<bool>(); },
                        [&](int64_t x) { return x == *b.get<int64_t>(); },
                        [&](double x) { return x == *b.get<double>(); },
                        [&](const std::string& x) { return x == *b.get<std::string>(); },
                        [&](const pdf::name& x) { return x.s == b.get<pdf::name>()->s; },
                        [&](const std::shared_ptr<const dict>& x) {
                          const auto& y = *b.get<std::shared_ptr<const dict>>();
                          // Both sides sharing one dictionary are equal without walking it.
                          if (x == y)
                            return true;
                          if (x->m.size() != y->m.size())
                            return false;
                          // Both maps are sorted the same way and have equal size, so stepping in
                          // lockstep pairs matching positions and j never passes y's end.
                          for (auto i = x->m.begin(), j = y->m.begin(); i != x->m.end(); ++i, ++j) {
                            if (i->first != j->first || !deepEqual(i->second, j->second))
                              return false;
                          }
                          return true;
                        },
                        [&](const std::shared_ptr<const array>& x) {
                          const auto& y = *b.get<std::shared_ptr<const array>>();
                          if (x == y)
                            return true;
                          if (x->size() != y->size())
                            return false;
                          for (size_t i = 0; i < x->size(); i++) {
                            if (!deepEqual((*x)[i], (*y)[i]))
                              return false;
                          }
                          return true;
                        },
                        [&](const stream& x) {
                          const stream& y = *b.get<stream>();
                          // Streams compare by defining reference, data offset and dictionary;
                          // their data bytes are not read.
                          return x.ptr == y.ptr && x.offset == y.offset &&
                                 deepEqual(Object(x.hdr), Object(y.hdr));
                        },
                        [&](const objptr& x) { return x == *b.get<objptr>(); },
                        [&](const ObjDef& x) {
                          const ObjDef& y = *b.get<ObjDef>();
                          return x.ptr == y.ptr && deepEqual(*x.obj, *y.obj);
                        },
                        [&](const keyword& x) { return x.s == b.get<keyword>()->s; },
                        [](const EofToken&) { return true; },
                    },
                    a.v);
}

bool deepEqual(const Value& a, const Value& b) {
  // Values from different readers, or with different parent references, are unequal even when
  // their data match.
  return a.reader() == b.reader() && a.ptr() == b.ptr() && deepEqual(a.data(), b.data());
}

ValueKind Value::Kind() const {
  size_t i = data_.v.index();
  // Alternatives 0 to 8 line up with ValueKind's numbers; references, definitions and tokens
  // report Null.
  return i <= 8 ? static_cast<ValueKind>(i) : ValueKind::Null;
}

bool Value::Bool() const {
  const bool* b = data_.get<bool>();
  return b != nullptr && *b;
}

int64_t Value::Int64() const {
  const int64_t* i = data_.get<int64_t>();
  return i != nullptr ? *i : 0;
}

double Value::Float64() const {
  if (const double* d = data_.get<double>())
    return *d;
  if (const int64_t* i = data_.get<int64_t>())
    return static_cast<double>(*i);
  return 0;
}

std::string Value::RawString() const {
  const std::string* s = data_.get<std::string>();
  return s != nullptr ? *s : std::string();
}

std::string Value::Name() const {
  const pdf::name* n = data_.get<pdf::name>();
  return n != nullptr ? n->s : std::string();
}

const pdf::dict* Value::dict() const {
  if (const auto* d = data_.get<std::shared_ptr<const pdf::dict>>())
    return d->get();
  // A stream answers Key and Keys through its dictionary, just like a plain dict.
  if (const stream* s = data_.get<stream>())
    return s->hdr.get();
  return nullptr;
}

Value Value::Key(std::string_view key) const {
  const pdf::dict* d = dict();
  if (d == nullptr)
    return Value();
  auto it = d->m.find(key);
  // A missing key keeps r_ and ptr_ with a null object, unlike the default Value given for a
  // non-dictionary; deepEqual on Values sees that difference.
  if (it == d->m.end())
    return Value(r_, ptr_, Object());
  return resolveIn(r_, ptr_, it->second);
}

std::optional<std::vector<std::string>> Value::Keys() const {
  const pdf::dict* d = dict();
  if (d == nullptr)
    return std::nullopt;
  std::vector<std::string> keys;
  keys.reserve(d->m.size());
  for (const auto& kv : d->m)
    keys.push_back(kv.first);
  return keys;
}

Value Value::Index(int64_t i) const {
  const auto* a = data_.get<std::shared_ptr<const array>>();
  // The bounds are checked on int64_t before the cast, so a negative i never becomes a huge
  // size_t.
  if (a == nullptr || i < 0 || i >= static_cast<int64_t>((*a)->size()))
    return Value();
  return resolveIn(r_, ptr_, (**a)[static_cast<size_t>(i)]);
}

int64_t Value::Len() const {
  const auto* a = data_.get<std::shared_ptr<const array>>();
  return a != nullptr ? static_cast<int64_t>((*a)->size()) : 0;
}

std::string Value::String() const {
  return objfmt(data_);
}

}  // namespace pdf
