// Tests of values and the text form of objects (pdf/value).

#include "pdf/value.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

namespace pdf {
namespace {

// Every test here builds its values this way, with a null first argument and a default objptr;
// DeepEqual below shows that giving the same object another objptr yields a value that no longer
// compares equal.
Value direct(Object o) {
  return Value(nullptr, objptr{}, std::move(o));
}

// The dict is filled through a mutable pointer and then returned as shared_ptr<const dict>, the
// form Object holds.
Object dictOf(std::initializer_list<std::pair<const std::string, Object>> kv) {
  auto d = std::make_shared<dict>();
  for (const auto& [k, v] : kv)
    d->m.emplace(k, v);
  return std::shared_ptr<const dict>(d);
}

Object arrayOf(std::initializer_list<Object> xs) {
  return std::shared_ptr<const array>(std::make_shared<array>(xs));
}

// An accessor that does not match the value's kind returns a zero value instead of converting: an
// integer does convert to Float64, but a real gives Int64 0, a string gives Float64 0, an integer
// gives Bool false, and a keyword object reports Kind Null.
TEST(Value, Accessors) {
  EXPECT_EQ(direct(int64_t{3}).Float64(), 3.0);
  EXPECT_EQ(direct(3.0).Int64(), 0);
  EXPECT_EQ(direct(3.5).Float64(), 3.5);
  EXPECT_EQ(direct(std::string("x")).Float64(), 0);
  EXPECT_EQ(direct(true).Bool(), true);
  EXPECT_EQ(direct(int64_t{1}).Bool(), false);
  EXPECT_EQ(direct(name{"N"}).Name(), "N");
  EXPECT_EQ(direct(std::string("s")).Name(), "");
  EXPECT_EQ(direct(std::string("s")).RawString(), "s");
  EXPECT_EQ(direct(keyword{"R"}).Kind(), ValueKind::Null);
}

// The numbers of ValueKind are fixed by this test: null 0, bool 1, integer 2, real 3, string 4,
// name 5, dict 6, array 7, stream 8.
TEST(Value, KindsFollowTheEnumeration) {
  EXPECT_EQ(static_cast<int>(direct(Object()).Kind()), 0);
  EXPECT_EQ(static_cast<int>(direct(false).Kind()), 1);
  EXPECT_EQ(static_cast<int>(direct(int64_t{1}).Kind()), 2);
  EXPECT_EQ(static_cast<int>(direct(1.0).Kind()), 3);
  EXPECT_EQ(static_cast<int>(direct(std::string()).Kind()), 4);
  EXPECT_EQ(static_cast<int>(direct(name{}).Kind()), 5);
  EXPECT_EQ(static_cast<int>(direct(dictOf({})).Kind()), 6);
  EXPECT_EQ(static_cast<int>(direct(arrayOf({})).Kind()), 7);
  EXPECT_EQ(static_cast<int>(direct(stream{std::make_shared<dict>(), {}, 0}).Kind()), 8);
}

// Key on an array, a string or a null gives a null value, while on a stream it looks in the
// stream's header dict; Len is 0 for a dict, and Index outside 0 to Len-1, on either side, gives a
// null value.
TEST(Value, KeyAndIndex) {
  Value d = direct(dictOf({{"Type", name{"Page"}}}));
  EXPECT_EQ(d.Key("Type").Name(), "Page");
  EXPECT_TRUE(d.Key("Missing").IsNull());
  EXPECT_EQ(d.Key("Missing").Kind(), ValueKind::Null);
  EXPECT_EQ(d.Len(), 0);
  for (const Object& o : {arrayOf({}), Object(std::string("s")), Object()}) {
    EXPECT_TRUE(direct(o).Key("Type").IsNull());
  }
  auto hdr = std::make_shared<dict>();
  hdr->m.emplace("Length", int64_t{5});
  EXPECT_EQ(direct(stream{hdr, {}, 0}).Key("Length").Int64(), 5);

  Value a = direct(arrayOf({int64_t{1}, int64_t{2}}));
  EXPECT_EQ(a.Len(), 2);
  EXPECT_EQ(a.Index(1).Int64(), 2);
  EXPECT_TRUE(a.Index(-1).IsNull());
  EXPECT_TRUE(a.Index(2).IsNull());
}

// Keys come back sorted by byte value, so "A" and "B" come before "a"; an empty dict gives an
// empty list, while a value that is not a dict gives no list at all.
TEST(Value, Keys) {
  auto keys = direct(dictOf({{"B", Object()}, {"A", Object()}, {"a", Object()}})).Keys();
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<std::string>{"A", "B", "a"}));
  auto empty = direct(dictOf({})).Keys();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(direct(int64_t{1}).Keys().has_value());
}

// Reals are printed with the fewest digits that read back to the same value, in exponent form when
// the decimal exponent is below -4 or at least 6: 100000 has exponent 5 and stays plain, 1000000
// has exponent 6 and becomes 1e+06, 0.00001 has exponent -5 and becomes 1e-05; the exponent has at
// least two digits.
TEST(Objfmt, Reals) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {1000000, "1e+06"}, {100000, "100000"},     {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {2.5, "2.5"},           {1.5e-07, "1.5e-07"},
      {-3, "-3"},         {123456.5, "123456.5"}, {1234567, "1.234567e+06"},
      {0, "0"},           {1e100, "1e+100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(objfmt(Object(c.v)), c.want);
  }
}

TEST(Objfmt, Strings) {
  struct Case {
    std::string bytes;
    const char* want;
  };
  const Case cases[] = {
      {std::string("\xFE\xFF\x00\x41", 4), "\"A\""},
      {std::string("\x0A\x01", 2), "\"\\n\\x01\""},
      {"say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
      {std::string("\xE9", 1), "\"\xC3\xA9\""},  // PDFDocEncoding é
      {std::string("\xAD\xFF", 2), "\"\\xad\\xff\""},
      {std::string("\x7F", 1), "\"\\u007f\""},
      {std::string("\xFE\xFF\x00\x07", 4), "\"\\a\""},
      {std::string("\xFE\xFF\x00\x85", 4), "\"\\u0085\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(objfmt(Object(c.bytes)), c.want);
  }
}

// References print as number, generation and R; a stream prints its header dict followed by @ and
// its third field; an object definition prints its number and generation in braces before its
// value.
TEST(Objfmt, Others) {
  EXPECT_EQ(objfmt(Object()), "<nil>");
  EXPECT_EQ(objfmt(Object(objptr{3, 1})), "3 1 R");
  EXPECT_EQ(objfmt(Object(keyword{"obj"})), "obj");
  EXPECT_EQ(objfmt(Object(EofToken{})), "EOF");
  EXPECT_EQ(objfmt(dictOf({})), "<<>>");
  auto hdr = std::make_shared<dict>();
  hdr->m.emplace("Length", int64_t{5});
  EXPECT_EQ(objfmt(Object(stream{hdr, {}, 42})), "<</Length 5>>@42");
  EXPECT_EQ(objfmt(Object(ObjDef{{4, 0}, std::make_shared<const Object>(int64_t{9})})),
            "{4 0 obj}9");
}

TEST(Quoted, Escapes) {
  EXPECT_EQ(quoted("\a\b\f\n\r\t\v\x1b"), "\"\\a\\b\\f\\n\\r\\t\\v\\x1b\"");
  EXPECT_EQ(quoted("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");
  EXPECT_EQ(quoted("\xEF\xBB\xBF"), "\"\\ufeff\"");
  EXPECT_EQ(quoted("\xF3\xA0\x80\x81"), "\"\\U000e0001\"");
  EXPECT_EQ(quoted("\xC3"), "\"\\xc3\"");
}

// The comparison descends through dicts and arrays: the integer 1 and the real 1.0 differ, so a
// and c are unequal although they print alike.
TEST(DeepEqual, ComparesAllTheWayDown) {
  Object a = dictOf({{"K", arrayOf({int64_t{1}, name{"N"}, objptr{2, 0}})}});
  Object b = dictOf({{"K", arrayOf({int64_t{1}, name{"N"}, objptr{2, 0}})}});
  Object c = dictOf({{"K", arrayOf({1.0, name{"N"}, objptr{2, 0}})}});
  EXPECT_TRUE(deepEqual(a, b));
  EXPECT_FALSE(deepEqual(a, c));
  EXPECT_FALSE(deepEqual(direct(a), Value(nullptr, objptr{1, 0}, a)));
}

}  // namespace
}  // namespace pdf
