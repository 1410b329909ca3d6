#pragma once

// The object model of the reader: the parsed objects and tokens, the Value handle that pairs an
// object with its document, and the text form of objects used by messages and Value::String.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace pdf {

class Reader;
class ReadCloser;

/// An indirect reference `id gen R`; the zero objptr stands for "none".
struct objptr {
  uint32_t id = 0;
  uint16_t gen = 0;
  bool operator==(const objptr&) const = default;
  bool isZero() const { return id == 0 && gen == 0; }
};

struct Object;
struct dict;
using array = std::vector<Object>;

/// A name, without its slash, with #xx escapes decoded.
struct name {
  std::string s;
};
/// A bare word of the lexer: delimiters and keywords such as obj, R, stream.
struct keyword {
  std::string s;
};
/// The token that a buffer tolerating the end of its data yields there.
struct EofToken {};

/// A stream: its dictionary, the object that defined it and the offset of its first data byte.
struct stream {
  std::shared_ptr<const dict> hdr;
  objptr ptr;
  int64_t offset = 0;
};

/// One indirect object definition `id gen obj ... endobj`.
struct ObjDef {
  objptr ptr;
  std::shared_ptr<const Object> obj;
};

/// A parsed object or token. Strings hold bytes, not text.
struct Object {
  using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, name,
                               std::shared_ptr<const dict>, std::shared_ptr<const array>, stream,
                               objptr, ObjDef, keyword, EofToken>;
  Variant v;

  Object() = default;
  template <typename T>
  requires(!std::is_same_v<std::decay_t<T>, Object>) Object(T x)
      : v(std::move(x)) {}  // NOLINT: implicit on purpose, objects are built from parts

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&v);
  }
  bool isNull() const { return is<std::monostate>(); }
  bool isKeyword(std::string_view s) const {
    const keyword* k = get<keyword>();
    return k != nullptr && k->s == s;
  }
};

/// A dictionary; std::map keeps the keys sorted by byte value.
struct dict {
  std::map<std::string, Object, std::less<>> m;
};

/// The text form of an object or token, as messages print it.
std::string objfmt(const Object& x);
/// The type name of an object or token, as messages print it.
std::string typeName(const Object& x);
/// A byte string quoted and escaped as a double-quoted literal.
std::string quoted(std::string_view s);
/// One byte as a character literal in single quotes.
std::string charLiteral(uint8_t c);
/// An objptr as "{id gen}".
std::string ptrText(objptr p);
/// Deep equality of two objects: same kind and equal contents all the way down.
bool deepEqual(const Object& a, const Object& b);

enum class ValueKind : int {
  Null = 0,
  Bool = 1,
  Integer = 2,
  Real = 3,
  String = 4,
  Name = 5,
  Dict = 6,
  Array = 7,
  Stream = 8,
};

/// A handle on one object of a document. Small, copied freely; it shares the object it holds.
/// It refers to its Reader, which must outlive it. Lookups that find nothing give null values.
class Value {
 public:
  Value() = default;
  Value(pdf::Reader* r, objptr ptr, Object data) : r_(r), ptr_(ptr), data_(std::move(data)) {}

  bool IsNull() const { return data_.isNull(); }
  ValueKind Kind() const;
  bool Bool() const;
  /// The integer; 0 for anything else (a real is not converted).
  int64_t Int64() const;
  /// The real, or an integer converted; 0 for anything else.
  double Float64() const;
  /// The string's bytes, undecoded; empty for anything else.
  std::string RawString() const;
  /// The name without its slash; empty for anything else.
  std::string Name() const;
  /// A dictionary (or stream dictionary) entry, resolved; a null value when absent. May throw
  /// ParseError when resolving the entry meets a malformed object.
  Value Key(std::string_view key) const;
  /// The sorted keys of a dictionary or stream dictionary; nullopt for any other kind.
  std::optional<std::vector<std::string>> Keys() const;
  /// array element i, resolved; the zero Value when out of range or not an array. May throw
  /// ParseError.
  Value Index(int64_t i) const;
  /// Number of array elements; 0 for anything else.
  int64_t Len() const;
  /// The text form of the object.
  std::string String() const;
  /// A string as UTF-8 text: UTF-8 or UTF-16BE with a byte-order mark, or PDFDocEncoding, else
  /// raw bytes.
  std::string Text() const;
  /// A string of even non-zero length as UTF-16BE without a byte-order mark; else empty.
  std::string TextFromUTF16() const;
  /// The decoded data of a stream. Raises ParseError for an unsupported filter or a bad zlib
  /// header; read failures are returned by the source. For a non-stream every read fails with
  /// "stream not present".
  std::unique_ptr<ReadCloser> Reader() const;

  pdf::Reader* reader() const { return r_; }
  objptr ptr() const { return ptr_; }
  const Object& data() const { return data_; }

 private:
  const pdf::dict* dict() const;

  pdf::Reader* r_ = nullptr;
  objptr ptr_;
  Object data_;
};

/// Deep equality of two values: same reader, same object reference and equal data.
bool deepEqual(const Value& a, const Value& b);

}  // namespace pdf
