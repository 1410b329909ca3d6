// Tests of stream decoding (pdf/filters, pdf/ascii85).

#include "pdf/filters.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/ascii85.h"
#include "pdf/reader.h"
#include "support/pdf_builder.h"
#include "support/pdf_expect.h"

namespace pdf {
namespace {

using testing_pdf::Deflate;
using testing_pdf::ExpectParseError;
using testing_pdf::MustOpen;
using testing_pdf::PdfBuilder;
using testing_pdf::ReadStream;

// A document whose object 2 is a stream with `entries` and `data`.
std::unique_ptr<Reader> streamDoc(const std::string& entries, const std::string& data) {
  // Stream adds object 2 with the given dictionary entries around `data`; the catalog is object 1.
  return MustOpen(
      PdfBuilder().Obj(1, "<</Type /Catalog>>").Stream(2, entries, data).Build("/Root 1 0 R"));
}

Value streamOf(Reader& r) {
  return r.resolve({}, objptr{2, 0});
}

// The end of data is told by the error's code: a source that fails with a message that happens
// to read "EOF" has failed, and a full read that ends part way is a failure of its own.
TEST(Stream, EndOfDataIsToldByItsCode) {
  // The replay reader gives "abc" and then returns `end`. readAll counts only eofError() as a
  // clean end (code kNone) and passes any other error on with its code. readFull, asking for 8
  // bytes, gets 3 and always fails, and a real end becomes kFailed "unexpected EOF".
  struct Case {
    const char* name;
    Error end;
    ErrorCode all_code;
    ErrorCode full_code;
    const char* full_message;
  };
  const Case cases[] = {
      {"end of data", eofError(), ErrorCode::kNone, ErrorCode::kFailed, "unexpected EOF"},
      {"failure reading EOF", Error("EOF"), ErrorCode::kFailed, ErrorCode::kFailed, "EOF"},
      {"I/O failure", Error(ErrorCode::kIO, "read: Input/output error"), ErrorCode::kIO,
       ErrorCode::kIO, "read: Input/output error"},
  };
  auto data = std::make_shared<const std::string>("abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err;
    bool truncated = false;
    auto all = newReplayReader(data, c.end);
    EXPECT_EQ(readAll(*all, 100, &err, &truncated), "abc");
    EXPECT_EQ(err.Code(), c.all_code);
    uint8_t buf[8];
    Error full_err;
    auto full = newReplayReader(data, c.end);
    EXPECT_EQ(readFull(*full, buf, sizeof buf, &full_err), 3u);
    EXPECT_EQ(full_err.Code(), c.full_code);
    EXPECT_EQ(full_err.Message(), c.full_message);
  }
}

TEST(Stream, Plain) {
  auto r = streamDoc("", "hello");
  EXPECT_EQ(ReadStream(streamOf(*r)), "hello");
}

// Object 1 is a dictionary, so reading it as a stream gives nothing and "stream not present", and
// its reader's Close reports the same error.
TEST(Stream, NotAStream) {
  auto r = streamDoc("", "x");
  std::string err;
  EXPECT_EQ(ReadStream(r->resolve({}, objptr{1, 0}), &err), "");
  EXPECT_EQ(err, "stream not present");
  EXPECT_EQ(r->resolve({}, objptr{1, 0}).Reader()->Close().Message(), "stream not present");
}

// A Length of 0 and a missing Length both read nothing. The indirect Length resolves to 3 and
// takes "abc" out of "abcdef".
TEST(Stream, Lengths) {
  std::string f = PdfBuilder()
                      .Obj(1, "<</Type /Catalog>>")
                      .Obj(2, "<</Length 0>>\nstream\nabc\nendstream")
                      .Obj(3, "<<>>\nstream\nabc\nendstream")
                      .Obj(4, "<</Length 5 0 R>>\nstream\nabcdef\nendstream")
                      .Obj(5, "3")
                      .Build("/Root 1 0 R");
  auto r = MustOpen(f);
  EXPECT_EQ(ReadStream(r->resolve({}, objptr{2, 0})), "");
  EXPECT_EQ(ReadStream(r->resolve({}, objptr{3, 0})), "");
  EXPECT_EQ(ReadStream(r->resolve({}, objptr{4, 0})), "abc");
  // A length past the end of the file stops at the end of the file.
  auto r2 = MustOpen(PdfBuilder()
                         .Obj(1, "<</Type /Catalog>>")
                         .Obj(2, "<</Length 999999>>\nstream\nabc")
                         .Build("/Root 1 0 R"));
  // Object 2 has no endstream, so the data runs through the rest of the file, trailer and %%EOF
  // included.
  std::string all = ReadStream(r2->resolve({}, objptr{2, 0}));
  EXPECT_EQ(all.substr(0, 3), "abc");
  EXPECT_NE(all.find("%%EOF"), std::string::npos);
}

TEST(Stream, Flate) {
  auto r = streamDoc("/Filter /FlateDecode", Deflate("inflated text"));
  EXPECT_EQ(ReadStream(streamOf(*r)), "inflated text");
  auto empty = streamDoc("/Filter /FlateDecode", "");
  // Empty data and a bad header fail as soon as the reader is made. A flipped last byte, part of
  // zlib's Adler-32 checksum, is caught only when reading reaches the end.
  ExpectParseError([&] { streamOf(*empty).Reader(); }, "zlib: EOF");
  auto bad = streamDoc("/Filter /FlateDecode", "xx");
  ExpectParseError([&] { streamOf(*bad).Reader(); }, "zlib: invalid header");
  std::string z = Deflate("some text to damage");
  z[z.size() - 1] = static_cast<char>(z.back() ^ 0xFF);
  auto corrupt = streamDoc("/Filter /FlateDecode", z);
  std::string err;
  ReadStream(streamOf(*corrupt), &err);
  EXPECT_EQ(err, "zlib: incorrect data check");
}

TEST(Stream, PngUp) {
  // Predictor 12 is PNG Up over 4 columns, and each row is filter byte 2 followed by four bytes.
  // The first row, over zeros, gives 1 2 3 4, and the second adds 1 to each, giving 2 3 4 5.
  std::string rows =
      std::string("\x02\x01\x02\x03\x04", 5) + std::string("\x02\x01\x01\x01\x01", 5);
  auto r =
      streamDoc("/Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns 4>>", Deflate(rows));
  EXPECT_EQ(ReadStream(streamOf(*r)), std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));

  // Filter byte 5 is not a PNG row type: the first two rows still come out as 8 bytes, and then
  // the error follows.
  std::string badRows = rows + std::string("\x05\x00\x00\x00\x00", 5);
  auto bad =
      streamDoc("/Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns 4>>", Deflate(badRows));
  std::string err;
  EXPECT_EQ(ReadStream(streamOf(*bad), &err).size(), 8u);
  EXPECT_EQ(err, "malformed PNG predictor row");

  // Two bytes of a third row end the data before a full row of five bytes.
  auto partial = streamDoc("/Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns 4>>",
                           Deflate(rows + "\x02\x01"));
  err.clear();
  EXPECT_EQ(ReadStream(streamOf(*partial), &err).size(), 8u);
  EXPECT_EQ(err, "unexpected EOF");

  // A single parameter dictionary beside a filter array is not used.
  auto arr =
      streamDoc("/Filter [/FlateDecode] /DecodeParms <</Predictor 12 /Columns 4>>", Deflate(rows));
  EXPECT_EQ(ReadStream(streamOf(*arr)), rows);
  // A parameter array has no Predictor entry.
  auto parr =
      streamDoc("/Filter /FlateDecode /DecodeParms [<</Predictor 12 /Columns 4>>]", Deflate(rows));
  EXPECT_EQ(ReadStream(streamOf(*parr)), rows);
}

TEST(Stream, Predictors) {
  struct Case {
    const char* parms;
    std::string raw;
    std::string decoded;
  };
  // b turns small integers into a byte string.
  auto b = [](std::initializer_list<int> v) {
    std::string out;
    for (int x : v)
      out += static_cast<char>(x);
    return out;
  };
  // Predictor 10 drops filter byte 0, and 11 (Sub) adds the left byte, turning 1 1 1 1 into 1 2 3
  // 4. 13 (Average) over a zero row gives 2, then 1 + 2/2 = 2 each. In the Paeth row, 254 + 7
  // wraps to 5. Under 15 the third row averages left and above (11, 12): 1 + 11/2 = 6, then 1 + (6
  // + 12)/2 = 10. Predictor 2 adds each sample to the one before it: 16-bit samples as 0x00FF +
  // 0x0001 = 0x0100, and 4-bit samples per nibble.
  const Case cases[] = {
      {"/Predictor 1", b({9, 8, 7}), b({9, 8, 7})},
      {"/Predictor 10 /Columns 4", b({0, 1, 2, 3, 4}), b({1, 2, 3, 4})},
      {"/Predictor 11 /Columns 4", b({1, 1, 1, 1, 1}), b({1, 2, 3, 4})},
      {"/Predictor 13 /Columns 4", b({3, 2, 1, 1, 1}), b({2, 2, 2, 2})},
      {"/Predictor 14 /Columns 4", b({4, 1, 1, 1, 1}), b({1, 2, 3, 4})},
      // Paeth picks the byte above (7), then the byte above left (7 again, from 5, 10, 7).
      {"/Predictor 14 /Columns 2", b({0, 7, 10, 4, 254, 1}), b({7, 10, 5, 8})},
      // Each row names its own type under 15; Up and Average over a row of 10s.
      {"/Predictor 15 /Columns 2", b({0, 10, 10, 2, 1, 2, 3, 1, 1}), b({10, 10, 11, 12, 6, 10})},
      // Three colours: Sub reaches back one pixel of three bytes.
      {"/Predictor 11 /Columns 2 /Colors 3", b({1, 1, 2, 3, 1, 1, 1}), b({1, 2, 3, 2, 3, 4})},
      {"/Predictor 2 /Columns 4", b({1, 1, 1, 1}), b({1, 2, 3, 4})},
      {"/Predictor 2 /Columns 2 /Colors 2", b({1, 2, 1, 1}), b({1, 2, 2, 3})},
      {"/Predictor 2 /Columns 2 /BitsPerComponent 16", b({0, 255, 0, 1}), b({0, 255, 1, 0})},
      {"/Predictor 2 /Columns 4 /BitsPerComponent 4", b({0x11, 0x11}), b({0x12, 0x34})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parms);
    auto r = streamDoc(std::string("/Filter /FlateDecode /DecodeParms <<") + c.parms + ">>",
                       Deflate(c.raw));
    std::string err;
    EXPECT_EQ(ReadStream(streamOf(*r), &err), c.decoded);
    EXPECT_EQ(err, "");
  }
  // The short names of inline images serve for streams too.
  auto fl = streamDoc("/Filter [/A85 /Fl]", "GhVa@~>");
  std::string err;
  ReadStream(streamOf(*fl), &err);
  EXPECT_NE(err, "");
  // /Fl alone decodes flate data.
  EXPECT_EQ(ReadStream(streamOf(*streamDoc("/Filter /Fl", Deflate("short")))), "short");
}

// Each entry set is refused when the stream's reader is made. The cases are predictors 3 and 16, 3
// bits per component and zero colours; a negative Columns, quoted in the message; a filter array
// holding a number, named as empty; a bare number as Filter; and DecodeParms given to ASCII85.
TEST(Stream, FilterErrors) {
  struct Case {
    const char* entries;
    const char* message;
  };
  const Case cases[] = {
      {"/Filter /FlateDecode /DecodeParms <</Predictor 3>>", "pred"},
      {"/Filter /FlateDecode /DecodeParms <</Predictor 16>>", "pred"},
      {"/Filter /FlateDecode /DecodeParms <</Predictor 15 /BitsPerComponent 3>>", "pred"},
      {"/Filter /FlateDecode /DecodeParms <</Predictor 15 /Colors 0>>", "pred"},
      {"/Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns -1>>",
       "malformed PDF: predictor Columns out of range: -1"},
      {"/Filter /LZWDecode", "unknown filter LZWDecode"},
      {"/Filter [1]", "unknown filter "},
      {"/Filter 5", "unsupported filter 5"},
      {"/Filter /ASCII85Decode /DecodeParms <<>>", "not expected DecodeParms for ascii85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    auto r = streamDoc(c.entries, Deflate("x"));
    ExpectParseError([&] { streamOf(*r).Reader(); }, c.message);
  }
}

// Whitespace inside the data is skipped and z stands for four zero bytes. A final group of two or
// four characters gives one or three bytes, and anything after ~> is ignored.
TEST(Stream, ASCII85) {
  struct Case {
    const char* data;
    std::string want;
  };
  const Case cases[] = {
      {"87cURD]i,\"Ebo80~>", "Hello World!"},
      {"87cU\nRD]i, \"Ebo\r\n80~>\n", "Hello World!"},
      {"z~>", std::string(4, '\0')},
      {"87~>", "H"},
      {"87cU~>", "Hel"},
      {"87cUR~>garbage", "Hell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    auto r = streamDoc("/Filter /ASCII85Decode", c.data);
    EXPECT_EQ(ReadStream(streamOf(*r)), c.want);
  }
  // One character left over after a full group cannot make a byte: the four bytes of the group
  // come out, then the error.
  auto one = streamDoc("/Filter /ASCII85Decode", "87cUR8~>");
  std::string err;
  EXPECT_EQ(ReadStream(streamOf(*one), &err), "Hell");
  EXPECT_EQ(err, "illegal ascii85 data at input byte 8");
}

TEST(Stream, ASCII85ThenFlate) {
  // Base-85 of zlib data, made here by encoding in groups of four.
  std::string z = Deflate("chained filters");
  std::string a85;
  // Each group of n input bytes, with n below 4 only at the end, is zero-padded to a big-endian
  // 32-bit value. It is written as five base-85 digits from '!', of which n + 1 are kept, the
  // short-group rule the decoder is tested on above.
  for (size_t i = 0; i < z.size(); i += 4) {
    uint32_t v = 0;
    size_t n = std::min<size_t>(4, z.size() - i);
    for (size_t k = 0; k < 4; k++) {
      v = v << 8 | (k < n ? static_cast<uint8_t>(z[i + k]) : 0u);
    }
    char g[5];
    for (int k = 4; k >= 0; k--) {
      g[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    a85.append(g, n + 1);
  }
  auto r = streamDoc("/Filter [/ASCII85Decode /FlateDecode]", a85 + "~>");
  EXPECT_EQ(ReadStream(streamOf(*r)), "chained filters");
}

// Forty filters, all ASCII85 over a one-group input, are refused when the reader is made, with the
// count in the message.
TEST(Stream, TooManyFilters) {
  std::string filters;
  for (int i = 0; i < 40; i++)
    filters += "/ASCII85Decode ";
  auto r = streamDoc("/Filter [" + filters + "]", "z~>");
  ExpectParseError([&] { streamOf(*r).Reader(); }, "malformed PDF: too many filters: 40");
}

}  // namespace
}  // namespace pdf
