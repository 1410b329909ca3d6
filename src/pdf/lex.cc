/*
 * Implements the lexer and object parser. `buffer` keeps a window of bytes from the source and
 * exposes them through readByte/unreadByte, and readToken turns those bytes into tokens: strings,
 * names, numbers, booleans and keywords. readObject builds values from the tokens: arrays,
 * dictionaries, references, indirect definitions and stream headers. Tokens read ahead are pushed
 * onto unread_ and handed out again first. objptr_ and key control string decryption for the
 * object being read.
 */
#include "pdf/lex.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "pdf/crypt.h"
#include "pdf/error.h"
#include "pdf/text.h"

namespace pdf {

// VT is a regular character here, not white space, and NUL is white space.
bool isSpace(uint8_t c) {
  return c == 0x00 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The ten delimiters end a regular token. '%' is one of them, so a comment directly after a name
// or number ends it.
bool isDelim(uint8_t c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

// Gives the digit's value 0..15, or -1 for any other byte. Callers use -1 to detect a broken
// escape or hex string.
int unhex(uint8_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

namespace {

// Removes one leading sign at most, so "+-5" keeps its '-' and fails the digit check.
std::string_view stripSign(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-'))
    s.remove_prefix(1);
  return s;
}

// One byte as the character it stands for when printed with %c.
std::string charText(uint8_t c) {
  std::string out;
  appendUTF8(out, c);
  return out;
}

}  // namespace

bool isInteger(std::string_view s) {
  s = stripSign(s);
  if (s.empty())
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// Needs exactly one point, with digits optional on either side. So "5.", ".5" and even "." pass
// here, and readKeyword's conversion refuses the bare ".".
bool isReal(std::string_view s) {
  s = stripSign(s);
  if (s.empty())
    return false;
  int points = 0;
  for (char c : s) {
    if (c == '.') {
      points++;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return points == 1;
}

buffer::buffer(ReadCloser* r, int64_t offset) : r_(r), offset_(offset) {
  buf_.reserve(kWindow);
}

// Asks only for the bytes up to the next multiple of kWindow, so reads stay aligned. Example: at
// offset 5000, 5000 % 4096 = 904, so it asks for 3192 bytes and the next read starts at 8192. The
// double modulo keeps a negative offset in range.
bool buffer::reload() {
  size_t want = kWindow - static_cast<size_t>(((offset_ % static_cast<int64_t>(kWindow)) +
                                               static_cast<int64_t>(kWindow)) %
                                              static_cast<int64_t>(kWindow));
  buf_.resize(kWindow);
  Error err;
  size_t n = r_->Read(buf_.data(), want, &err);
  // A short or empty read with no error still counts as success. An empty window then makes
  // readByte report the end.
  if (n > 0 || !err) {
    offset_ += static_cast<int64_t>(n);
    buf_.resize(n);
    pos_ = 0;
    return true;
  }
  buf_.clear();
  pos_ = 0;
  if (allowEOF && isEOF(err)) {
    eof = true;
    return false;
  }
  errorf("malformed PDF: reading at offset {}: {}", offset_, err.Message());
}

// Past the data it returns '\n', so the end acts as white space and closes any token or comment.
uint8_t buffer::readByte() {
  if (pos_ >= buf_.size()) {
    // Once the tolerated end has been met, the source is not asked again.
    if (!eof)
      reload();
    if (pos_ >= buf_.size())
      return '\n';
  }
  return buf_[pos_++];
}

// After the synthetic end '\n' the window is empty and pos_ is 0, so nothing is given back.
void buffer::unreadByte() {
  if (pos_ > 0)
    pos_--;
}

// offset_ is the source position just past the window. Example: offset_ 8192, a 4096-byte window
// and pos_ 10 give 4106.
int64_t buffer::readOffset() const {
  return offset_ - static_cast<int64_t>(buf_.size()) + static_cast<int64_t>(pos_);
}

// Bytes before the window are gone, so only forward moves and moves within the window work.
// Example: window 4096..8192 and target 5000 give pos_ = 4096 - (8192 - 5000) = 904.
void buffer::seekForward(int64_t target) {
  int64_t start = offset_ - static_cast<int64_t>(buf_.size());
  if (target < start)
    errorf("malformed PDF: cannot seek back to offset {}", target);
  unread_.clear();  // a token read ahead belongs to the old position
  while (offset_ < target) {
    if (eof || !reload())
      break;
  }
  if (offset_ < target) {
    // The data ended before the target: stay at the end.
    pos_ = buf_.size();
    return;
  }
  pos_ = buf_.size() - static_cast<size_t>(offset_ - target);
}

void buffer::unreadToken(Object t) {
  unread_.push_back(std::move(t));
}

// unread_ is a stack, so tokens come back in the reverse of the order they were pushed.
Object buffer::readToken() {
  if (!unread_.empty()) {
    Object t = std::move(unread_.back());
    unread_.pop_back();
    return t;
  }
  uint8_t c = readByte();
  for (;;) {
    if (isSpace(c)) {
      // White space at the tolerated end yields EofToken instead of looping on the synthetic '\n'.
      if (eof)
        return EofToken{};
      c = readByte();
    } else if (c == '%') {
      for (c = readByte(); c != '\r' && c != '\n'; c = readByte()) {
      }
    } else {
      break;
    }
  }
  switch (c) {
    case '<': {
      uint8_t b = readByte();
      if (b == '<')
        return keyword{"<<"};
      unreadByte();
      return readHexString();
    }
    case '(':
      return readLiteralString();
    case '[':
    case ']':
    case '{':
    case '}':
      return keyword{std::string(1, static_cast<char>(c))};
    case '/':
      return readName();
    // A '>' not followed by a second '>' falls through to the delimiter error below.
    case '>': {
      uint8_t b = readByte();
      if (b == '>')
        return keyword{">>"};
      unreadByte();
      break;
    }
    default:
      break;
  }
  if (isDelim(c))
    errorf("unexpected delimiter {}", charLiteral(c));
  unreadByte();
  return readKeyword();
}

// Reads pairs of hex digits and skips white space between them. An odd final digit pairs with '>'
// and is refused, and so is the end of data.
std::string buffer::readHexString() {
  tmp_.clear();
  for (;;) {
    uint8_t c;
    do {
      c = readByte();
    } while (isSpace(c) && !eof);
    if (c == '>')
      break;
    uint8_t c2;
    do {
      c2 = readByte();
    } while (isSpace(c2) && !eof);
    int x = unhex(c);
    int y = unhex(c2);
    if (x < 0 || y < 0) {
      std::string rest(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.end());
      errorf("malformed hex string {} {} {}", charText(c), charText(c2), rest);
    }
    tmp_ += static_cast<char>(x * 16 + y);
  }
  return tmp_;
}

// Nested parentheses are kept as text, with depth counting them. At the tolerated end, whatever
// was read so far is returned as the string.
std::string buffer::readLiteralString() {
  tmp_.clear();
  int depth = 1;
  while (!eof) {
    uint8_t c = readByte();
    switch (c) {
      case '(':
        tmp_ += '(';
        depth++;
        break;
      case ')':
        if (--depth == 0)
          return tmp_;
        tmp_ += ')';
        break;
      case '\\': {
        uint8_t e = readByte();
        switch (e) {
          case 'n':
            tmp_ += '\n';
            break;
          case 'r':
            tmp_ += '\r';
            break;
          case 'b':
            tmp_ += '\b';
            break;
          case 't':
            tmp_ += '\t';
            break;
          case 'f':
            tmp_ += '\f';
            break;
          case '(':
          case ')':
          case '\\':
            tmp_ += static_cast<char>(e);
            break;
          // A backslash before a line end continues the line: CR, LF or CRLF are all dropped.
          case '\r':
            if (readByte() != '\n')
              unreadByte();
            break;
          case '\n':
            break;
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7': {
            // Reads up to three octal digits. "\101" gives 65, and in "\0053" the escape stops
            // after three digits, giving 5 followed by '3'. "\777" is 511 and is refused.
            int x = e - '0';
            for (int i = 0; i < 2; i++) {
              uint8_t d = readByte();
              if (d < '0' || d > '7') {
                unreadByte();
                break;
              }
              x = x * 8 + (d - '0');
            }
            if (x > 255)
              errorf("invalid octal escape \\{:03o}", x);
            tmp_ += static_cast<char>(x);
            break;
          }
          default:
            errorf("invalid escape sequence \\{}", charText(e));
        }
        break;
      }
      default:
        tmp_ += static_cast<char>(c);
    }
  }
  return tmp_;
}

void buffer::readRegular(bool name_escapes) {
  tmp_.clear();
  for (;;) {
    uint8_t c = readByte();
    if (isSpace(c) || isDelim(c)) {
      unreadByte();
      break;
    }
    if (name_escapes && c == '#') {
      // A '#' not followed by two hexadecimal digits stands for itself, as in other readers;
      // the byte that broke the escape is read again, as part of the name or as its end (at
      // the end of the data nothing was read, so nothing is given back).
      int64_t at = readOffset();
      uint8_t first = readByte();
      int x = unhex(first);
      if (x < 0) {
        if (readOffset() != at)
          unreadByte();
        tmp_ += '#';
        continue;
      }
      at = readOffset();
      uint8_t second = readByte();
      int y = unhex(second);
      if (y < 0) {
        if (readOffset() != at)
          unreadByte();
        tmp_ += '#';
        tmp_ += static_cast<char>(first);
        continue;
      }
      tmp_ += static_cast<char>(x * 16 + y);
      continue;
    }
    tmp_ += static_cast<char>(c);
  }
}

Object buffer::readName() {
  readRegular(true);
  return name{tmp_};
}

// The order matters: true/false first, then integers, then reals, and anything else becomes a
// keyword such as "obj", "R" or "null".
Object buffer::readKeyword() {
  readRegular(false);
  const std::string& s = tmp_;
  if (s == "true")
    return true;
  if (s == "false")
    return false;
  if (isInteger(s)) {
    std::string_view v = s;
    // from_chars does not accept a leading '+', so it is stripped first. A '-' stays.
    if (!v.empty() && v[0] == '+')
      v.remove_prefix(1);
    int64_t x = 0;
    auto res = std::from_chars(v.data(), v.data() + v.size(), x);
    // An integer that overflows int64, such as 99999999999999999999, fails here.
    if (res.ec != std::errc() || res.ptr != v.data() + v.size())
      errorf("invalid integer {}", s);
    return x;
  }
  if (isReal(s)) {
    std::string_view v = s;
    if (!v.empty() && v[0] == '+')
      v.remove_prefix(1);
    double x = 0;
    auto res = std::from_chars(v.data(), v.data() + v.size(), x);
    if (res.ec != std::errc() || res.ptr != v.data() + v.size() || std::isinf(x)) {
      errorf("invalid real {}", s);
    }
    return x;
  }
  return keyword{s};
}

// depth_ counts open arrays and dictionaries across recursive calls and is checked against
// kMaxNesting.
Object buffer::readObject() {
  Object t = readToken();
  if (const keyword* k = t.get<keyword>()) {
    if (k->s == "null")
      return Object();
    if (k->s == "<<" || k->s == "[") {
      if (++depth_ > kMaxNesting)
        errorf("malformed PDF: objects nested too deeply");
      Object o = k->s == "<<" ? readDict() : readArray();
      depth_--;
      return o;
    }
    errorf("unexpected keyword {} parsing object", quoted(k->s));
  }
  if (const std::string* s = t.get<std::string>()) {
    // Strings are decrypted only inside an indirect object, whose number and generation are part
    // of the key input.
    if (!key.empty() && objptr_.id != 0)
      return decryptString(key, crypt, objptr_, *s);
    return t;
  }
  const int64_t* i = t.get<int64_t>();
  // After an integer in object-number range, two more tokens are peeked: "12 0 R" is a reference
  // and "12 0 obj" a definition. Otherwise t3 and then t2 are pushed back, so t2 is read first.
  if (allowObjptr && i != nullptr && *i >= 0 && *i <= 0xFFFFFFFFll) {
    Object t2 = readToken();
    const int64_t* i2 = t2.get<int64_t>();
    if (i2 != nullptr && *i2 >= 0 && *i2 <= 0xFFFF) {
      Object t3 = readToken();
      objptr p{static_cast<uint32_t>(*i), static_cast<uint16_t>(*i2)};
      if (t3.isKeyword("R"))
        return p;
      if (t3.isKeyword("obj")) {
        // The definition's number is current while its body is read, for decryption and for
        // streams, and is restored after for an enclosing read.
        objptr old = objptr_;
        objptr_ = p;
        if (++depth_ > kMaxNesting)
          errorf("malformed PDF: objects nested too deeply");
        Object obj = readObject();
        depth_--;
        // A stream's data follows its header, so endobj is not looked for there.
        if (!obj.is<stream>()) {
          Object end = readToken();
          // Writers that drop endobj go straight on to the next definition or the
          // cross-reference data; the object is complete all the same.
          bool next = end.is<int64_t>() || end.is<EofToken>() || end.isKeyword("xref") ||
                      end.isKeyword("trailer") || end.isKeyword("startxref");
          if (next)
            unreadToken(std::move(end));
          else if (!end.isKeyword("endobj"))
            errorf("missing endobj after indirect object definition");
        }
        objptr_ = old;
        return ObjDef{p, std::make_shared<const Object>(std::move(obj))};
      }
      unreadToken(std::move(t3));
    }
    unreadToken(std::move(t2));
  }
  return t;
}

Object buffer::readArray() {
  auto a = std::make_shared<array>();
  for (;;) {
    Object t = readToken();
    if (t.isKeyword("]"))
      break;
    // The end of data inside an array ends nothing else: report it rather than loop.
    if (t.is<EofToken>())
      errorf("malformed PDF: unexpected end of data in array");
    unreadToken(std::move(t));
    a->push_back(readObject());
  }
  return std::shared_ptr<const array>(std::move(a));
}

// A repeated key keeps its last value.
Object buffer::readDict() {
  auto d = std::make_shared<dict>();
  for (;;) {
    Object t = readToken();
    if (t.isKeyword(">>"))
      break;
    const name* n = t.get<name>();
    if (n == nullptr) {
      errorf("unexpected non-name key {}({}) parsing dictionary", typeName(t), objfmt(t));
    }
    std::string k = n->s;
    d->m.insert_or_assign(std::move(k), readObject());
  }
  std::shared_ptr<const dict> dict = std::move(d);
  // With streams disallowed, as inside object streams, the dictionary is returned without looking
  // for "stream".
  if (!allowStream)
    return dict;
  Object t = readToken();
  if (!t.isKeyword("stream")) {
    unreadToken(std::move(t));
    return dict;
  }
  uint8_t c = readByte();
  // The data starts after CRLF or LF. A lone CR is accepted too, and the byte after it is given
  // back.
  if (c == '\r') {
    if (readByte() != '\n')
      unreadByte();
  } else if (c != '\n') {
    errorf("stream keyword not followed by newline");
  }
  // The stream records its header, its object and the offset of its first data byte, not the data
  // itself.
  return stream{dict, objptr_, readOffset()};
}

}  // namespace pdf
