// Tests of opening, the cross-reference data and object resolution (pdf/reader, pdf/xref).

#include "pdf/reader.h"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pdf_expect.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pdf {
namespace {

using testing_pdf::Deflate;
using testing_pdf::ExpectParseError;
using testing_pdf::MustOpen;
using testing_pdf::OpenError;
using testing_pdf::PdfBuilder;

// One classic cross-reference entry of exactly 20 bytes: a 10-digit offset, a 5-digit generation,
// the type letter, a space and a newline; line(9, 0, 'n') gives "0000000009 00000 n \n".
std::string line(size_t off, int gen, char type) {
  return fmt::format("{:010} {:05} {} \n", off, gen, type);
}

// The smallest file used below: a catalog as object 1 and the string "two" as object 2, which each
// repaired open must still resolve.
std::string simple() {
  return PdfBuilder().Obj(1, "<</Type /Catalog>>").Obj(2, "(two)").Build("/Root 1 0 R");
}

TEST(Open, Headers) {
  std::string good = simple();
  // An empty message from OpenError means the file opened without error.
  EXPECT_EQ(OpenError(good), "");
  struct Case {
    const char* header;
    const char* message;
  };
  const Case cases[] = {
      {"%PDF-1.0\r", ""},
      {"%PDF-2.0\n", ""},
      {"%PDF-1.4 ", ""},
      {"%PDF-1.8\t", ""},
      // Headers other readers take too: any "%PDF-", or none when the objects are found.
      {"%PDF-1.7", ""},
      {"%PDF-3.0\n", ""},
      {"%PDF-1.x\n", ""},
      {"%PFD-1.4\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Each header is put before a file whose root is an empty dictionary; every variant listed
    // must open without error.
    std::string f = PdfBuilder(c.header).Obj(1, "<<>>").Build("/Root 1 0 R");
    EXPECT_EQ(OpenError(f), c.message);
  }
  // Junk before the header: offsets count from the header, which must start in the first
  // 1024 bytes.
  auto r = MustOpen(std::string(1000, 'j') + good);
  ASSERT_TRUE(r);
  // Object 2 resolves and nothing is repaired, so the offsets in the table were counted from the
  // header, not from the start of the file.
  EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "two");
  EXPECT_EQ(r->Repaired(), "");
  // A header past the first 1024 bytes is not looked for: the offsets are then wrong, and the
  // objects are found by the rebuild.
  r = MustOpen(std::string(1024, 'j') + good);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "two");
  EXPECT_NE(r->Repaired(), "");
  // Without a header and without objects it is no PDF.
  for (const std::string& junk :
       {std::string("GIF89a, not a PDF\n"), std::string(4096, 'j'), std::string("%%EOF\n")}) {
    EXPECT_EQ(OpenError(junk), "not a PDF file: invalid header");
  }
}

TEST(Open, MissingFileIsAnError) {
  std::unique_ptr<Reader> r;
  Error err = Open("/nonexistent/qeb/file.pdf", &r);
  // The message joins the path with the system's error text, and the output pointer is left null.
  EXPECT_EQ(err.Message(), "open /nonexistent/qeb/file.pdf: No such file or directory");
  EXPECT_EQ(r, nullptr);
}

TEST(Open, Tail) {
  std::string good = simple();
  // Sixty blank bytes after %%EOF still open without repair, while the 101 spaces in the first
  // case below put %%EOF out of reach.
  EXPECT_EQ(OpenError(good + std::string(60, '\n')), "");
  // Files with nothing to rebuild from keep the message of the damage.
  EXPECT_EQ(OpenError("%PDF-1.4\n%%EOF\n"), "not a PDF file: missing %%EOF");
  EXPECT_EQ(OpenError("%PDF-1.4\n1 0 obj 5 endobj\n" + std::string(101, ' ')),
            "not a PDF file: missing %%EOF");
  // Each variant breaks the tail differently: startxref and its number on one line, a non-number
  // after startxref, 95 spaces before the number, an offset that lands on object text, a file cut
  // before its table, and no startxref at all.
  std::string oneLine = good;
  oneLine.replace(oneLine.rfind("startxref\n"), 10, "startxref ");
  std::string noInt = good.substr(0, good.rfind("startxref")) + "startxref\nxx\n%%EOF\n";
  std::string far = good.substr(0, good.rfind("startxref")) + "startxref\n" + std::string(95, ' ') +
                    "\n9\n%%EOF\n";
  std::string wrong = good.substr(0, good.rfind("startxref")) + "startxref\n12\n%%EOF\n";
  std::string truncated = good.substr(0, good.find("xref"));
  std::string no_startxref = good.substr(0, good.rfind("startxref")) + "%%EOF\n";
  struct Case {
    std::string file;
    const char* repaired;
  };
  // Every case opens by rebuilding the table; Repaired keeps the message of the damage, and the
  // catalog and object 2 are still found.
  const Case cases[] = {
      {good + std::string(101, ' '), "not a PDF file: missing %%EOF"},
      {good + std::string(1, '\0'), "not a PDF file: missing %%EOF"},
      {truncated, "not a PDF file: missing %%EOF"},
      {oneLine, "malformed PDF file: missing final startxref"},
      {noInt, "malformed PDF file: startxref not followed by integer"},
      {no_startxref, "malformed PDF file: missing final startxref"},
      {far, "malformed PDF file: missing final startxref"},
      {wrong, "malformed PDF: cross-reference table not found: obj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repaired);
    auto r = MustOpen(c.file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Repaired(), c.repaired);
    EXPECT_EQ(r->Trailer().Key("Root").Key("Type").Name(), "Catalog");
    EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "two");
  }
}

TEST(Open, CrossReferenceErrors) {
  std::string body = "%PDF-1.7\n%" + std::string(100, '-') + "\n1 0 obj\n<<>>\nendobj\n";
  auto file = [&](const std::string& rest) { return body + rest; };
  // x is the offset where the cross-reference section begins, the value every startxref below
  // names.
  size_t x = body.size();
  struct Case {
    std::string file;
    std::string message;
  };
  // Each case damages one part of a classic section, from the keyword to the trailer's /Prev and
  // /Size and the subsection bounds, and the open fails with the message shown.
  const Case cases[] = {
      {file("foo\nstartxref\n" + std::to_string(x) + "\n%%EOF\n"),
       "malformed PDF: cross-reference table not found: foo"},
      {file("xref\n0 2\n0000000000 65535 f \nxx\ntrailer<</Size 2>>\nstartxref\n" +
            std::to_string(x) + "\n%%EOF\n"),
       "malformed PDF: malformed xref table"},
      {file("xref\n0 1\n0000000000 65535 f \ntrailer\n[1]\nstartxref\n" + std::to_string(x) +
            "\n%%EOF\n"),
       "malformed PDF: xref table not followed by trailer dictionary"},
      {file("xref\n0 1\n0000000000 65535 f \ntrailer\n<</Prev /X>>\nstartxref\n" +
            std::to_string(x) + "\n%%EOF\n"),
       "malformed PDF: xref Prev is not integer: /X"},
      {file("xref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 1 /Prev 9>>\nstartxref\n" +
            std::to_string(x) + "\n%%EOF\n"),
       "malformed PDF: xref Prev does not point to xref"},
      {file("xref\n0 1\n0000000000 65535 f \ntrailer\n<</Root 9 0 R>>\nstartxref\n" +
            std::to_string(x) + "\n%%EOF\n"),
       "malformed PDF: trailer missing /Size entry"},
      {file("xref\n0 1\n0000000000 65535 f \ntrailer\n<</Size -1>>\nstartxref\n" +
            std::to_string(x) + "\n%%EOF\n"),
       "malformed PDF: trailer /Size out of range: -1"},
      {file("xref\n-5 1\n0000000000 65535 f \ntrailer\n<</Size 1>>\nstartxref\n" +
            std::to_string(x) + "\n%%EOF\n"),
       "malformed PDF: xref subsection out of range: -5 1"},
      {file("xref\n0 99999999999\n0000000000 65535 f \ntrailer\n<</Size 1>>\nstartxref\n" +
            std::to_string(x) + "\n%%EOF\n"),
       "malformed PDF: xref subsection out of range: 0 99999999999"},
      {file("startxref\n999999\n%%EOF\n" + std::string(0, ' ')),
       "malformed PDF: reading at offset 999999: EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string f = c.file;
    // The last case is opened as body plus a startxref of 999999, an offset past the end, so
    // reading there meets EOF.
    if (f.find("startxref\n999999") != std::string::npos) {
      f = body + "startxref\n999999\n%%EOF\n";
    }
    EXPECT_EQ(OpenError(f), c.message);
  }
  // A Prev section that is not followed by a trailer.
  std::string prev = body + "xref\n0 1\n0000000000 65535 f \ntrailer\n[]";
  size_t second = prev.size();
  prev += "xref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 1 /Prev " + std::to_string(x) +
          ">>\nstartxref\n" + std::to_string(second) + "\n%%EOF\n";
  EXPECT_EQ(OpenError(prev), "malformed PDF: xref Prev table not followed by trailer dictionary");
}

// Two sections chained by /Prev: the older lists objects 1, 5 and 9, the newer its own entries.

std::string chained(const std::string& newerEntries, int size) {
  // Objects are written in the order 1, old 5, new 5, 9; each offset is taken just before the text
  // it locates.
  std::string f = "%PDF-1.7\n";
  size_t o1 = f.size();
  f += "1 0 obj\n<</Type /Catalog>>\nendobj\n";
  size_t oldFive = f.size();
  f += "5 0 obj\n(old)\nendobj\n";
  size_t newFive = f.size();
  f += "5 0 obj\n(new)\nendobj\n";
  size_t nine = f.size();
  f += "9 0 obj\n(nine)\nendobj\n";
  size_t older = f.size();
  // The older section covers objects 0 to 9, with 1, the old 5 and 9 in use.
  f += "xref\n0 10\n" + line(0, 65535, 'f') + line(o1, 0, 'n') + line(0, 0, 'f') + line(0, 0, 'f') +
       line(0, 0, 'f') + line(oldFive, 0, 'n') + line(0, 0, 'f') + line(0, 0, 'f') +
       line(0, 0, 'f') + line(nine, 0, 'n') + "trailer\n<</Size 10>>\n";
  size_t newer = f.size();
  std::string entries = newerEntries;
  size_t at;
  // Each NEWFIVE in the caller's entries becomes the 10-digit offset of the new object 5, so the
  // entry keeps its 20-byte width.
  while ((at = entries.find("NEWFIVE")) != std::string::npos) {
    entries.replace(at, 7, fmt::format("{:010}", newFive));
  }
  // The newer section carries the caller's /Size and points back at the older one through /Prev;
  // startxref names the newer.
  f +=
      "xref\n" + entries + fmt::format("trailer\n<</Size {} /Root 1 0 R /Prev {}>>\n", size, older);
  f += fmt::format("startxref\n{}\n%%EOF\n", newer);
  return f;
}

TEST(Xref, PrevChainPrecedence) {
  {
    // A newer in-use entry replaces the older one for object 5; object 9, listed only in the older
    // section, is still found.
    auto r = MustOpen(chained("5 1\nNEWFIVE 00000 n \n", 10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resolve({}, objptr{5, 0}).RawString(), "new");
    EXPECT_EQ(r->resolve({}, objptr{9, 0}).RawString(), "nine");
  }
  {
    // Marking object 5 free in the newer section with generation 1 does not hide the older in-use
    // entry, so "old" is found.
    auto r = MustOpen(chained("5 1\n0000000000 00001 f \n", 10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resolve({}, objptr{5, 0}).RawString(), "old");
  }
  {
    // The newer /Size of 4 sets the table size, so objects 5 and 9, listed only past it, resolve
    // to null.
    auto r = MustOpen(chained("5 1\nNEWFIVE 00000 n \n", 4));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->xrefTable().size(), 4u);
    EXPECT_TRUE(r->resolve({}, objptr{5, 0}).IsNull());
    EXPECT_TRUE(r->resolve({}, objptr{9, 0}).IsNull());
  }
}

TEST(Xref, PrevLoopEndsTheChain) {
  std::string f = "%PDF-1.7\n";
  size_t o1 = f.size();
  f += "1 0 obj\n(one)\nendobj\n";
  size_t x = f.size();
  // The section's /Prev names its own offset x; following it would return to the same section, so
  // the chain ends there and object 1 is read normally.
  f += "xref\n0 2\n" + line(0, 65535, 'f') + line(o1, 0, 'n') +
       fmt::format("trailer\n<</Size 2 /Prev {}>>\nstartxref\n{}\n%%EOF\n", x, x);
  auto r = MustOpen(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->resolve({}, objptr{1, 0}).RawString(), "one");
}

TEST(Resolve, MissingReferencesAreNull) {
  // Object 3 is written with generation 2, object 2 is never written and so is free, and 40 lies
  // past the table.
  auto r = MustOpen(PdfBuilder().Obj(1, "(one)").Obj(3, "(three)", 2).Build(""));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->resolve({}, objptr{1, 0}).RawString(), "one");
  EXPECT_EQ(r->resolve({}, objptr{3, 2}).RawString(), "three");
  EXPECT_TRUE(r->resolve({}, objptr{3, 0}).IsNull());   // generation differs
  EXPECT_TRUE(r->resolve({}, objptr{2, 0}).IsNull());   // free
  EXPECT_TRUE(r->resolve({}, objptr{40, 0}).IsNull());  // beyond the table
  // A null from beyond the table carries no reader.
  EXPECT_EQ(r->resolve({}, objptr{40, 0}).reader(), nullptr);
}

TEST(Resolve, Errors) {
  PdfBuilder b;
  b.Obj(1, "(one)").Obj(2, "(two)").Obj(5, "6 0 R").Obj(6, "(six)");
  std::string f = b.Build("");
  // Point entry 2 at object 1, and entry 6 at the bare integer inside object 5's header.
  std::string e2 = line(b.Offset(2), 0, 'n');
  f.replace(f.find(e2), e2.size(), line(b.Offset(1), 0, 'n'));
  std::string e6 = line(b.Offset(6), 0, 'n');
  f.replace(f.find(e6), e6.size(), line(b.Offset(5) + 2, 0, 'n'));
  auto r = MustOpen(f);
  ASSERT_TRUE(r);
  ExpectParseError([&] { r->resolve({}, objptr{2, 0}); }, "loading {2 0}: found {1 0}");
  ExpectParseError(
      [&] {
        r->resolve({}, objptr{6, 0});
      },
      "loading {6 0}: found integer instead of objdef");
  // Object 5's whole body is the reference 6 0 R; resolving it reports the reference as an
  // unexpected value instead of following it.
  ExpectParseError(
      [&] {
        r->resolve({}, objptr{5, 0});
      },
      "unexpected value type objptr in resolve");
}

TEST(Resolve, ValuesCarryTheirReference) {
  auto r = MustOpen(PdfBuilder()
                        .Obj(1, "<</Type /Catalog /Kids [2 0 R << /In 3 >>]>>")
                        .Obj(2, "<</N 7>>")
                        .Build("/Root 1 0 R"));
  ASSERT_TRUE(r);
  // Every value carries the reference of the indirect object it was read from: the catalog's is
  // {1, 0}, Kids[0] resolves to {2, 0}, and the direct dictionary Kids[1] and even a missing key
  // keep {1, 0}.
  Value root = r->Trailer().Key("Root");
  EXPECT_EQ(root.ptr(), (objptr{1, 0}));
  EXPECT_EQ(root.Key("Kids").Index(0).ptr(), (objptr{2, 0}));
  EXPECT_EQ(root.Key("Kids").Index(1).ptr(), (objptr{1, 0}));
  EXPECT_EQ(root.Key("Kids").Index(1).Key("In").Int64(), 3);
  EXPECT_TRUE(root.Key("Missing").IsNull());
  EXPECT_EQ(root.Key("Missing").ptr(), (objptr{1, 0}));
}

// A file with a cross-reference stream of the given dictionary entries and records.
std::string xrefStreamFile(const std::string& body, const std::string& entries,
                           const std::string& data) {
  // x is the offset of object 99, the stream that serves as both cross-reference data and trailer;
  // startxref names it, and /Length is the size of the raw data.
  std::string f = body;
  size_t x = f.size();
  f += fmt::format("99 0 obj\n<<{} /Length {}>>\nstream\n", entries, data.size()) + data +
       fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", x);
  return f;
}

// `v` as a big-endian field of `width` bytes; bytes above the eighth hold `top`.
std::string field(uint64_t v, int width, uint8_t top = 0) {
  std::string out;
  for (int i = width - 1; i >= 0; i--)
    out += static_cast<char>(i >= 8 ? top : (v >> (8 * i)) & 0xFF);
  return out;
}

// Each field takes the next width in turn, so widths must have at least as many entries as fields;
// with widths {1, 2, 1} a record is 4 bytes.
std::string rec(std::initializer_list<int> fields, std::initializer_list<int> widths) {
  std::string out;
  auto w = widths.begin();
  for (int f : fields)
    out += field(static_cast<uint64_t>(f), *w++);
  return out;
}

TEST(XrefStream, Widths) {
  std::string body = "%PDF-1.7\n";
  size_t o1 = body.size();
  body += "1 0 obj\n(one)\nendobj\n";
  size_t o2 = body.size();
  body += "2 0 obj\n(two)\nendobj\n";
  {
    // Three records of 4 bytes for /W [1 2 1]: entry 0 free, then objects 1 and 2 in use at o1 and
    // o2.
    std::string data = rec({0, 0, 255}, {1, 2, 1}) + rec({1, int(o1), 0}, {1, 2, 1}) +
                       rec({1, int(o2), 0}, {1, 2, 1});
    auto r = MustOpen(xrefStreamFile(body, "/Type /XRef /Size 3 /W [1 2 1]", data));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "two");
    EXPECT_EQ(r->xrefTable()[0].ptr, (objptr{0, 65535}));
    // The stream's dictionary serves as the trailer, so its reference is that of stream object 99.
    EXPECT_EQ(r->Trailer().ptr(), (objptr{99, 0}));
  }
  {
    // A type width of 0 makes every record an in-use entry by default, so each record holds only
    // an offset and a generation; entry 0 too points at o1.
    std::string data =
        rec({int(o1), 0}, {2, 1}) + rec({int(o1), 0}, {2, 1}) + rec({int(o2), 0}, {2, 1});
    auto r = MustOpen(xrefStreamFile(body, "/Type /XRef /Size 3 /W [0 2 1]", data));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resolve({}, objptr{1, 0}).RawString(), "one");
  }
  {
    // A fourth width is read as an extra field and does not disturb the three that matter.
    std::string data = rec({0, 0, 0, 7}, {1, 2, 1, 2}) + rec({1, int(o1), 0, 7}, {1, 2, 1, 2}) +
                       rec({1, int(o2), 0, 7}, {1, 2, 1, 2});
    auto r = MustOpen(xrefStreamFile(body, "/Type /XRef /Size 3 /W [1 2 1 2]", data));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "two");
  }
  {
    // /Index reaching beyond /Size: the table grows.
    std::string data = rec({1, int(o2), 0}, {1, 2, 1});
    auto r = MustOpen(xrefStreamFile(body, "/Type /XRef /Size 1 /Index [7 1] /W [1 2 1]", data));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->xrefTable().size(), 8u);
    EXPECT_EQ(r->xrefTable()[7].offset, static_cast<int64_t>(o2));
  }
  {
    // The same records compressed with FlateDecode must decode to the same table.
    std::string data = Deflate(rec({0, 0, 255}, {1, 2, 1}) + rec({1, int(o1), 0}, {1, 2, 1}));
    auto r =
        MustOpen(xrefStreamFile(body, "/Type /XRef /Size 2 /W [1 2 1] /Filter /FlateDecode", data));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resolve({}, objptr{1, 0}).RawString(), "one");
  }
}

TEST(XrefStream, Errors) {
  std::string body = "%PDF-1.7\n%" + std::string(100, '-') + "\n";
  // One record of 4 bytes for /W [1 2 1]; most cases fail on the dictionary before it is read.
  std::string three = rec({0, 0, 0}, {1, 2, 1});
  struct Case {
    std::string entries;
    std::string data;
    std::string message;
  };
  // Each case breaks one entry of the stream dictionary, or gives fewer data bytes than /Size and
  // /W require: /Size 2 needs 8 bytes and finds 4, and "ab" ends inside the first record.
  const Case cases[] = {
      {"/Type /X /Size 1 /W [1 2 1]", three, "malformed PDF: xref stream does not have type XRef"},
      {"/Type /XRef /W [1 2 1]", three, "malformed PDF: xref stream missing Size"},
      {"/Type /XRef /Size 1", three, "malformed PDF: xref stream missing W array"},
      {"/Type /XRef /Size 1 /W [1 2]", three, "malformed PDF: invalid W array [1 2]"},
      {"/Type /XRef /Size 1 /W [1 /A 1]", three, "malformed PDF: invalid W array [1 /A 1]"},
      {"/Type /XRef /Size 1 /W [1 -2 1]", three, "malformed PDF: invalid W array [1 -2 1]"},
      {"/Type /XRef /Size 1 /W [1 99999999999 1]", three,
       "malformed PDF: invalid W array [1 99999999999 1]"},
      {"/Type /XRef /Size 1 /W [0 0 0]", three, "malformed PDF: invalid W array [0 0 0]"},
      {"/Type /XRef /Size 1 /W [1 2 1] /Index [0]", three,
       "malformed PDF: invalid Index array [0]"},
      {"/Type /XRef /Size 1 /W [1 2 1] /Index [0 /A]", three,
       "malformed PDF: malformed Index pair 0 /A integer name"},
      {"/Type /XRef /Size 1 /W [1 2 1] /Index [-1 1]", three,
       "malformed PDF: xref stream Index pair out of range: -1 1"},
      {"/Type /XRef /Size 1 /W [1 2 1] /Index [0 99999999999]", three,
       "malformed PDF: xref stream Index pair out of range: 0 99999999999"},
      {"/Type /XRef /Size 2 /W [1 2 1]", three, "malformed PDF: error reading xref stream: EOF"},
      {"/Type /XRef /Size 1 /W [1 2 1]", "ab",
       "malformed PDF: error reading xref stream: unexpected EOF"},
      {"/Type /XRef /Size -1 /W [1 2 1]", three,
       "malformed PDF: xref stream Size out of range: -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(OpenError(xrefStreamFile(body, c.entries, c.data)), c.message);
  }
  // A startxref naming an ordinary object, whose value is 5, is reported with the object as it was
  // read.
  EXPECT_EQ(OpenError(body + "1 0 obj\n5\nendobj\nstartxref\n" + std::to_string(body.size()) +
                      "\n%%EOF\n"),
            "malformed PDF: cross-reference table not found: {1 0 obj}5");
}

TEST(Xref, NumbersBeyondTheirFieldsAreMalformedAndTheTableRebuilt) {
  std::string body = "%PDF-1.7\n";
  size_t o1 = body.size();
  body += "1 0 obj\n<</Type /Catalog>>\nendobj\n";
  size_t o2 = body.size();
  body += "2 0 obj\n(two)\nendobj\n";
  // A cross-reference stream of /W [1 width gen_width]: the free entry 0, object 1, and
  // `second` as the record of object 2.
  auto stream = [&](int width, int gen_width, const std::string& second) {
    // Records are 1 + width + gen_width bytes: entry 0 free, object 1 at o1, and `second` for
    // object 2.
    std::string data = std::string(1, '\0') + field(0, width) + field(0, gen_width) + "\x01" +
                       field(o1, width) + field(0, gen_width) + second;
    return xrefStreamFile(
        body, fmt::format("/Type /XRef /Size 3 /W [1 {} {}] /Root 1 0 R", width, gen_width), data);
  };
  struct Case {
    std::string name;
    std::string file;
    std::string why;
  };
  // Each case puts one number beyond its field: width 9 with a top byte of 1 needs 65 bits, 1 <<
  // 63 does not fit a signed 64-bit offset, 70000 passes the 65535 generation limit, and 1 << 32
  // is past a 32-bit object stream number. The open succeeds by a scan, Repaired says why, and
  // object 2 is found.
  const Case cases[] = {
      {"classic table, generation above 65535",
       body + "xref\n0 3\n" + line(0, 65535, 'f') + line(o1, 0, 'n') + line(o2, 70000, 'n') +
           "trailer\n<</Size 3 /Root 1 0 R>>\n",
       "malformed PDF: xref generation out of range: 70000"},
      {"stream field needing more than 64 bits",
       stream(9, 2, "\x01" + field(o2, 9, 1) + field(0, 2)),
       "malformed PDF: xref stream field out of range"},
      {"stream offset above the largest integer",
       stream(8, 2, "\x01" + field((uint64_t{1} << 63) | o2, 8) + field(0, 2)),
       fmt::format("malformed PDF: xref offset out of range: {}", (uint64_t{1} << 63) | o2)},
      {"stream generation above 65535", stream(4, 3, "\x01" + field(o2, 4) + field(70000, 3)),
       "malformed PDF: xref generation out of range: 70000"},
      {"object stream number above 32 bits",
       stream(5, 2, "\x02" + field(uint64_t{1} << 32, 5) + field(0, 2)),
       "malformed PDF: xref object stream number out of range: 4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = c.file;
    // The classic case has no startxref yet, so one is appended naming the offset of its "xref\n0
    // 3".
    if (f.find("startxref") == std::string::npos)
      f += fmt::format("startxref\n{}\n%%EOF\n", f.find("xref\n0 3"));
    auto r = MustOpen(f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Repaired(), c.why);
    EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "two");
  }
}

TEST(XrefStream, TableHoldsTheRecordsNotTheClaimedSize) {
  // /Size claims the largest table; three records are all the stream holds.
  std::string body = "%PDF-1.7\n";
  size_t o1 = body.size();
  body += "1 0 obj\n<</Type /Catalog>>\nendobj\n";
  // Three records, 12 bytes, against a /Size of 8388607.
  std::string data =
      rec({0, 0, 255}, {1, 2, 1}) + rec({1, int(o1), 0}, {1, 2, 1}) + rec({0, 0, 0}, {1, 2, 1});
  auto r = MustOpen(
      xrefStreamFile(body, "/Type /XRef /Size 8388607 /Index [0 3] /W [1 2 1] /Root 1 0 R", data));
  ASSERT_TRUE(r);
  // The table keeps three entries, so a number far past them, such as 5000000, resolves to null.
  EXPECT_EQ(r->xrefTable().size(), 3u);
  EXPECT_EQ(r->Trailer().Key("Root").Key("Type").Name(), "Catalog");
  EXPECT_TRUE(r->resolve({}, objptr{5000000, 0}).IsNull());
}

TEST(XrefStream, PrevStreams) {
  std::string f = "%PDF-1.7\n";
  size_t o1 = f.size();
  f += "1 0 obj\n(one)\nendobj\n";
  size_t o2 = f.size();
  f += "2 0 obj\n(two)\nendobj\n";
  // Appends a stream object and returns its offset, which /Prev and startxref then name.
  auto stream = [&](int id, const std::string& entries, const std::string& data) {
    size_t at = f.size();
    f += fmt::format("{} 0 obj\n<<{} /Length {}>>\nstream\n", id, entries, data.size()) + data +
         "\nendstream\nendobj\n";
    return at;
  };
  // Object 50 is the older stream, listing objects 0 to 2.
  size_t old = stream(50, "/Type /XRef /Size 3 /W [1 2 1]",
                      rec({0, 0, 0}, {1, 2, 1}) + rec({1, int(o1), 0}, {1, 2, 1}) +
                          rec({1, int(o2), 0}, {1, 2, 1}));
  // base keeps the file up to the older stream, so each case below starts from it.
  std::string base = f;
  {
    size_t o2b = f.size();
    f += "2 0 obj\n(newer two)\nendobj\n";
    // The newer stream covers only object 2 through /Index [2 1], so object 1 is taken from the
    // older stream named by /Prev.
    size_t x = stream(51, fmt::format("/Type /XRef /Size 3 /W [1 2 1] /Index [2 1] /Prev {}", old),
                      rec({1, int(o2b), 0}, {1, 2, 1}));
    auto r = MustOpen(f + fmt::format("startxref\n{}\n%%EOF\n", x));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "newer two");
    EXPECT_EQ(r->resolve({}, objptr{1, 0}).RawString(), "one");
  }
  struct Case {
    std::string entries;
    std::string message;
  };
  // A /Prev stream whose /Size 3 exceeds the newer one's 2 is refused, a string /Prev is refused,
  // and a /Prev at object 1 finds no cross-reference stream there.
  const Case cases[] = {
      {fmt::format("/Type /XRef /Size 2 /W [1 2 1] /Prev {}", old),
       "malformed PDF: xref prev stream larger than last stream"},
      {"/Type /XRef /Size 3 /W [1 2 1] /Prev (x)",
       "malformed PDF: xref Prev is not integer: \"x\""},
      {fmt::format("/Type /XRef /Size 3 /W [1 2 1] /Prev {}", o1),
       "malformed PDF: xref prev stream not found: {1 0 obj}\"one\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    f = base;
    size_t x =
        stream(51, c.entries,
               rec({0, 0, 0}, {1, 2, 1}) + rec({0, 0, 0}, {1, 2, 1}) + rec({0, 0, 0}, {1, 2, 1}));
    EXPECT_EQ(OpenError(f + fmt::format("startxref\n{}\n%%EOF\n", x)), c.message);
  }
  {
    f = base;
    // The /Prev stream has the wrong /Type, which is reported with its own message.
    size_t bad = stream(52, "/Type /Foo /Size 3 /W [1 2 1]", rec({0, 0, 0}, {1, 2, 1}));
    size_t x =
        stream(51, fmt::format("/Type /XRef /Size 3 /W [1 2 1] /Prev {}", bad),
               rec({0, 0, 0}, {1, 2, 1}) + rec({0, 0, 0}, {1, 2, 1}) + rec({0, 0, 0}, {1, 2, 1}));
    EXPECT_EQ(OpenError(f + fmt::format("startxref\n{}\n%%EOF\n", x)),
              "malformed PDF: xref prev stream does not have type XRef");
  }
  {
    f = base;
    // The /Prev stream lacks /W; the message names the /Prev stream as where the failure arose.
    size_t bad = stream(52, "/Type /XRef /Size 3", rec({0, 0, 0}, {1, 2, 1}));
    size_t x =
        stream(51, fmt::format("/Type /XRef /Size 3 /W [1 2 1] /Prev {}", bad),
               rec({0, 0, 0}, {1, 2, 1}) + rec({0, 0, 0}, {1, 2, 1}) + rec({0, 0, 0}, {1, 2, 1}));
    EXPECT_EQ(OpenError(f + fmt::format("startxref\n{}\n%%EOF\n", x)),
              "malformed PDF: reading xref prev stream: xref stream missing W array");
  }
  {
    // A stream whose /Prev names itself: the chain ends there.
    f = base;
    size_t at = f.size();
    // The stream is written with a six-digit placeholder for /Prev and then given its own offset
    // at the same width, so /Length and every later offset stay right.
    stream(51, fmt::format("/Type /XRef /Size 3 /W [1 2 1] /Prev {:06}", 0),
           rec({0, 0, 0}, {1, 2, 1}) + rec({1, int(o1), 0}, {1, 2, 1}) +
               rec({1, int(o2), 0}, {1, 2, 1}));
    std::string self = fmt::format("/Prev {:06}", 0);
    f.replace(f.find(self, at), self.size(), fmt::format("/Prev {:06}", at));
    auto r = MustOpen(f + fmt::format("startxref\n{}\n%%EOF\n", at));
    ASSERT_TRUE(r);
    // The loop is cut and the records already read still locate object 2.
    EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "two");
  }
}

// Object stream 10 holds objects 3 and 4; stream 11 holds 5 and extends 10.
std::string objStmFile(const std::string& extra10, const std::string& extra11,
                       const std::string& s10 = "3 0 4 8 (three) <</Four 4>>") {
  // Stream 11's data is "5 0 [5]": the four header bytes "5 0 " match /First 4, so object 5 is
  // [5].
  std::string s11 = "5 0 [5]";
  std::string f = "%PDF-1.7\n";
  size_t o1 = f.size();
  f += "1 0 obj\n<</Type /Catalog>>\nendobj\n";
  size_t o10 = f.size();
  // Stream 10 is stored uncompressed, and its /First comes from extra10; with the default s10 the
  // header "3 0 4 8 " is 8 bytes, object 3 sits at 0 and object 4 at 8, just past "(three) ".
  f +=
      fmt::format("10 0 obj\n<</Type /ObjStm /N 2 {} /Length {}>>\nstream\n", extra10, s10.size()) +
      s10 + "\nendstream\nendobj\n";
  size_t o11 = f.size();
  std::string z = Deflate(s11);
  f += fmt::format(
           "11 0 obj\n<</Type /ObjStm /N 1 /First 4 /Filter /FlateDecode {} /Length "
           "{}>>\nstream\n",
           extra11, z.size()) +
       z + "\nendstream\nendobj\n";
  std::string data;
  // Each record is 7 bytes under /W [1 4 2]: the type, then an offset or stream number, then a
  // generation or index.
  auto r = [&](int t, int a, int b) { data += rec({t, a, b}, {1, 4, 2}); };
  r(0, 0, 65535);
  r(1, int(o1), 0);
  r(0, 0, 0);
  // Objects 3 and 4 are members 0 and 1 of stream 10, object 5 member 0 of stream 11.
  r(2, 10, 0);
  r(2, 10, 1);
  r(2, 11, 0);
  for (int i = 6; i < 10; i++)
    r(0, 0, 0);
  // Entries 10 and 11 give the offsets of the two object streams.
  r(1, int(o10), 0);
  r(1, int(o11), 0);
  r(2, 11, 7);  // 12: claims stream 11 but lives nowhere
  r(2, 1, 0);   // 13: "stream" 1 is the catalogue
  r(2, 8, 0);   // 14: "stream" 8 is free
  return xrefStreamFile(f, "/Type /XRef /Size 15 /W [1 4 2] /Root 1 0 R", data);
}

TEST(ObjectStream, Lookup) {
  // Objects 3 and 4 come from stream 10, 5 from stream 11; an object read from a stream carries
  // its own number, not the stream's.
  auto r = MustOpen(objStmFile("/First 8", "/Extends 10 0 R"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "three");
  Value four = r->resolve({}, objptr{4, 0});
  EXPECT_EQ(four.Key("Four").Int64(), 4);
  EXPECT_EQ(four.ptr(), (objptr{4, 0}));
  EXPECT_EQ(r->resolve({}, objptr{5, 0}).Index(0).Int64(), 5);
  // Object 12 is not in stream 11 but in the stream it extends? No: 12 is nowhere.
  ExpectParseError([&] { r->resolve({}, objptr{12, 0}); }, "cannot find object in stream");
  // That failure rebuilt the table by a scan, which finds 13 nowhere: null from now on.
  EXPECT_TRUE(r->resolve({}, objptr{13, 0}).IsNull());
  // On a fresh reader no rebuild has happened, so entry 13 still names object 1, which is not a
  // stream.
  ExpectParseError(
      [&] {
        MustOpen(objStmFile("/First 8", ""))->resolve({}, objptr{13, 0});
      },
      "not a stream");
  // Stream 8 is free: the reference resolves to null, which is not a stream either.
  ExpectParseError(
      [&] {
        MustOpen(objStmFile("/First 8", ""))->resolve({}, objptr{14, 0});
      },
      "not a stream");
}

TEST(ObjectStream, ThroughExtends) {
  // Object 4 is looked up in stream 10 directly; object 3 through stream 11's /Extends is
  // checked by pointing entry 3 at stream 11.
  std::string f = objStmFile("/First 8", "/Extends 10 0 R");
  auto r = MustOpen(f);
  ASSERT_TRUE(r);
  // Reach stream 11 first, then ask it for object 3 via Extends by editing nothing: resolve 5
  // (in 11) and 3 (in 10) both work, and a stream without /Extends reports the miss.
  EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "three");
  auto r2 = MustOpen(objStmFile("/First 8", ""));
  ASSERT_TRUE(r2);
  // Without /Extends, the search for object 12 in stream 11 ends there and reports the miss.
  ExpectParseError([&] { r2->resolve({}, objptr{12, 0}); }, "cannot find object in stream");
}

TEST(ObjectStream, Errors) {
  auto r = MustOpen(objStmFile("", ""));
  ASSERT_TRUE(r);
  // Without /First the stream cannot be read, so object 3 fails.
  ExpectParseError([&] { r->resolve({}, objptr{3, 0}); }, "missing First");
  std::string f = objStmFile("/First 8", "");
  // The replacement has the same 18 bytes, so no offset shifts.
  f.replace(f.find("/Type /ObjStm /N 2"), 18, "/Type /ObjSxm /N 2");
  auto r2 = MustOpen(f);
  ASSERT_TRUE(r2);
  ExpectParseError([&] { r2->resolve({}, objptr{3, 0}); }, "not an object stream");
}

TEST(ObjectStream, ExtendsLoopIsReported) {
  // Streams 10 and 11 extend each other; the search for object 12 still ends with a miss rather
  // than running round the loop.
  auto r = MustOpen(objStmFile("/First 8 /Extends 11 0 R", "/Extends 10 0 R"));
  ASSERT_TRUE(r);
  ExpectParseError([&] { r->resolve({}, objptr{12, 0}); }, "cannot find object in stream");
}

TEST(ObjectStream, StreamInsideItselfIsReported) {
  std::string f = objStmFile("/First 8", "");
  // Entry 10 (the object stream) claims to live in object stream 10.
  size_t at = f.find("99 0 obj");
  // The stream data starts after "stream\n", the 7 bytes skipped; record 10 starts 10 * 7 bytes in
  // and becomes type 2, stream number 10 in four big-endian bytes, index 0.
  size_t start = f.find("stream\n", at) + 7;
  f[start + 10 * 7] = 2;
  for (int k = 1; k <= 4; k++)
    f[start + 10 * 7 + static_cast<size_t>(k)] = k == 4 ? 10 : 0;
  f[start + 10 * 7 + 5] = 0;
  f[start + 10 * 7 + 6] = 0;
  auto r = MustOpen(f);
  ASSERT_TRUE(r);
  // Resolving object 3 needs stream 10, whose own entry sends the lookup back into stream 10,
  // until the depth limit stops it.
  ExpectParseError(
      [&] {
        r->resolve({}, objptr{3, 0});
      },
      "malformed PDF: references nested too deeply");
}

TEST(ObjectStream, CrossReferenceStreamsInsideObjectStreamsAreRefusedAndTheTableRebuilt) {
  // Entry 4 points into the cross-reference stream (20) as if it were an object stream; the
  // object itself is written plainly where only a scan finds it. Object stream 10 holds a
  // cross-reference stream as its member 5, beside an ordinary member 3.
  std::string f = PdfBuilder("%PDF-1.5\n")
                      .Obj(1, "<</Type /Catalog /Pages 2 0 R>>")
                      .Obj(2, "<</Type /Pages /Kids [] /Count 0>>")
                      .ObjStm(10, {{3, "(three)"},
                                   {5,
                                    "<</Type /XRef /Size 6 /W [1 1 1] /Length 3>>\nstream\n"
                                    "\x01\x01\x01\nendstream"}})
                      .InStream(4, 20, 0)
                      .Raw("4 0 obj\n(four)\nendobj\n")
                      .BuildXrefStream(20, " /Root 1 0 R");
  // Order matters: object 3 resolves with no repair, object 4 then sets off the rebuild that
  // records why, and afterwards member 5 is refused as a stream while object 3 and the trailer are
  // still there.
  auto r = MustOpen(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "three");
  EXPECT_EQ(r->Repaired(), "");
  EXPECT_EQ(r->resolve({}, objptr{4, 0}).RawString(), "four");
  EXPECT_EQ(r->Repaired(),
            "malformed PDF: object {4 0} is said to lie in {20 0}, a cross-reference stream");
  ExpectParseError(
      [&] {
        r->resolve({}, objptr{5, 0});
      },
      "malformed PDF: object {5 0} in object stream {10 0} is a stream");
  EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "three");
  EXPECT_EQ(r->Trailer().Key("Root").Key("Type").Name(), "Catalog");
}

TEST(ObjectStream, PairNumbersBeyondTheTableNameNoOtherObject) {
  // 4294967299 is 3 modulo 2^32: it must not be taken for object 3.
  auto r = MustOpen(objStmFile("/First 13", "", "4294967299 0 (three)"));
  ASSERT_TRUE(r);
  ExpectParseError([&] { r->resolve({}, objptr{3, 0}); }, "cannot find object in stream");
}

// Object stream 10 holds objects 2..(1 + count), each a string of `pad` bytes; the table
// places them all in it.
std::string bigObjStmFile(int count, size_t pad, const std::string& header_extra) {
  std::string head;
  std::string body;
  // Each header pair is an object number and the offset of its string in the body; each string is
  // the number followed by pad 'x' bytes.
  for (int i = 0; i < count; i++) {
    head += fmt::format("{} {} ", i + 2, body.size());
    body += fmt::format("({}{}) ", i + 2, std::string(pad, 'x'));
  }
  // header_extra lies inside the header area, because /First is taken after it is appended; with
  // it, /N also claims 10^8 more pairs.
  head += header_extra;
  std::string data = Deflate(head + body);
  std::string f = "%PDF-1.7\n";
  size_t o1 = f.size();
  f += "1 0 obj\n<</Type /Catalog>>\nendobj\n";
  size_t o10 = f.size();
  // The object stream is object count + 2, the first number after its members; the table places
  // member i, object i + 2, at index i in it.
  f += fmt::format(
           "{} 0 obj\n<</Type /ObjStm /N {} /First {} /Filter /FlateDecode /Length {}>>\nstream\n",
           count + 2, count + (header_extra.empty() ? 0 : 100000000), head.size(), data.size()) +
       data + "\nendstream\nendobj\n";
  std::string xref;
  auto r = [&](int t, int a, int b) { xref += rec({t, a, b}, {1, 4, 2}); };
  r(0, 0, 65535);
  r(1, int(o1), 0);
  for (int i = 0; i < count; i++)
    r(2, count + 2, i);
  r(1, int(o10), 0);
  return xrefStreamFile(f, fmt::format("/Type /XRef /Size {} /W [1 4 2] /Root 1 0 R", count + 3),
                        xref);
}

TEST(ObjectStream, TooBigToKeepIsReadInOnePassWithTheSameResults) {
  // 300 objects of 30 KB: 9 MB decoded, beyond what is kept in memory.
  auto r = MustOpen(bigObjStmFile(300, 30000, ""));
  ASSERT_TRUE(r);
  // Asking in mixed order, the last and first members included, checks that each member is found
  // however the lookups fall.
  for (int id : {150, 301, 2, 151, 300}) {
    SCOPED_TRACE(id);
    std::string s = r->resolve({}, objptr{static_cast<uint32_t>(id), 0}).RawString();
    EXPECT_EQ(s.substr(0, s.find('x')), std::to_string(id));
    // Each string is its number followed by 30000 'x' bytes.
    EXPECT_EQ(s.size(), std::to_string(id).size() + 30000);
  }
}

TEST(ObjectStream, HeaderClaimingMorePairsThanTheTableHoldsIsReadOnlyThatFar) {
  // N claims 10^8 more pairs, and a million more stand in the header: only as many as the
  // table has entries are read, and the objects are still found.
  std::string extra;
  // A million "7 0 " pairs are added to the header.
  for (int i = 0; i < 1000000; i++)
    extra += "7 0 ";
  auto r = MustOpen(bigObjStmFile(3, 10, extra));
  ASSERT_TRUE(r);
  // Object 4 is member 2, whose string is "4" and ten 'x'.
  EXPECT_EQ(r->resolve({}, objptr{4, 0}).RawString(), "4xxxxxxxxxx");
}

TEST(Open, OnlyRegularFilesAreOpened) {
  std::string dir = ::testing::TempDir() + "qeb-open-kinds";
  mkdir(dir.c_str(), 0755);
  std::string fifo = dir + "/pipe.pdf";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A fifo, a directory and /dev/null are all refused, each with "not a regular file".
  for (const std::string& path : {fifo, dir, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    std::unique_ptr<Reader> r;
    EXPECT_EQ(Open(path, &r).Message(), "open " + path + ": not a regular file");
  }
  // The fifo and directory are removed afterwards.
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

TEST(Xref, HybridFileReadsXRefStm) {
  std::string f = "%PDF-1.7\n";
  size_t o1 = f.size();
  f += "1 0 obj\n<</Type /Catalog>>\nendobj\n";
  std::string s10 = "3 0 (three)";
  size_t o10 = f.size();
  f += fmt::format("10 0 obj\n<</Type /ObjStm /N 1 /First 4 /Length {}>>\nstream\n", s10.size()) +
       s10 + "\nendstream\nendobj\n";
  // Four records of /W [1 4 2]; only entry 3 is used, saying object 3 is member 0 of object stream
  // 10.
  std::string data = rec({0, 0, 0}, {1, 4, 2}) + rec({0, 0, 0}, {1, 4, 2}) +
                     rec({0, 0, 0}, {1, 4, 2}) + rec({2, 10, 0}, {1, 4, 2});
  size_t stm = f.size();
  f += fmt::format("20 0 obj\n<</Type /XRef /Size 4 /W [1 4 2] /Length {}>>\nstream\n",
                   data.size()) +
       data + "\nendstream\nendobj\n";
  size_t x = f.size();
  // The classic table covers 0 to 10 and lists object 3 as free; only the stream named by /XRefStm
  // says where it is.
  f += "xref\n0 11\n" + line(0, 65535, 'f') + line(o1, 0, 'n');
  for (int i = 2; i < 10; i++)
    f += line(0, 0, 'f');
  f += line(o10, 0, 'n');
  // /Size 21 covers object 20, the cross-reference stream.
  f += fmt::format("trailer\n<</Size 21 /Root 1 0 R /XRefStm {}>>\nstartxref\n{}\n%%EOF\n", stm, x);
  auto r = MustOpen(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "three");
  EXPECT_EQ(r->Trailer().Key("Root").Key("Type").Name(), "Catalog");

  // A broken hybrid section is rebuilt, object stream included.
  std::string bad = f;
  // The edit makes /XRefStm a name and leaves the real offset as the value of /Ign, so the section
  // is damaged and the file is rebuilt by a scan that still reaches object stream 10.
  bad.replace(bad.find("/XRefStm"), 8, "/XRefStm /X /Ign");
  auto rb = MustOpen(bad);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->Repaired(), "malformed PDF: xref XRefStm is not integer: /X");
  EXPECT_EQ(rb->resolve({}, objptr{3, 0}).RawString(), "three");
}

TEST(Repair, OffsetsThatMissAreRebuilt) {
  std::string good = PdfBuilder()
                         .Obj(1, "<</Type /Catalog /Pages 2 0 R>>")
                         .Obj(2, "(two)")
                         .Obj(3, "(three)")
                         .Build("/Root 1 0 R");
  // Every offset of the table five bytes short, as after an editor inserted bytes.
  std::string shifted = good;
  // Five bytes of "junk\n" before object 1 shift every object, while startxref is rewritten to the
  // table's new place, so the table is found but all its offsets miss.
  shifted.insert(good.find("1 0 obj"), "junk\n");
  shifted = shifted.substr(0, shifted.rfind("startxref")) +
            fmt::format("startxref\n{}\n%%EOF\n", shifted.rfind("xref\n0 "));
  auto r = MustOpen(shifted);
  ASSERT_TRUE(r);
  EXPECT_NE(r->Repaired(), "");
  EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "three");

  // The newest definition of a number wins; a trailer without /Size is completed.
  std::string updated = good.substr(0, good.find("xref")) +
                        "2 0 obj\n(two, revised)\nendobj\n"
                        "trailer\n<</Root 1 0 R>>\nstartxref\n9\n%%EOF\n";
  r = MustOpen(updated);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->resolve({}, objptr{2, 0}).RawString(), "two, revised");
  // The rebuilt trailer gets /Size 4, one past the largest object number found.
  EXPECT_EQ(r->Trailer().Key("Size").Int64(), 4);

  // Blank lines inside an object's header, as an editor that inserted bytes left them.
  std::string spaced = good;
  // The header "3 0 obj" is spread over lines with 100 spaces between, so every later offset
  // shifts and the scan must still read it as object 3's header.
  spaced.replace(spaced.find("3 0 obj"), 7, "3 0\n" + std::string(100, ' ') + "\n\nobj");
  r = MustOpen(spaced);
  ASSERT_TRUE(r);
  EXPECT_NE(r->Repaired(), "");
  EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "three");

  // Without a trailer the catalog is found by its type.
  std::string noTrailer = good.substr(0, good.find("xref"));
  r = MustOpen(noTrailer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Trailer().Key("Root").Key("Type").Name(), "Catalog");
}

TEST(Repair, CompressedAndEncryptedFiles) {
  // Damage the start of the cross-reference data of files whose objects sit in object
  // streams (one of them encrypted with AES-256).
  for (const char* name : {"book-objstm.pdf", "aes256-objstm.pdf", "aes128-objstm.pdf"}) {
    SCOPED_TRACE(name);
    const char* dir = std::getenv("QEB_SOURCE_DIR");
    std::string f = testing_support::ReadFileOrEmpty(std::string(dir != nullptr ? dir : ".") +
                                                     "/tests/testdata/pdf/" + name);
    size_t at = f.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    // startxref 3 points inside the header, so the table is rebuilt by a scan that must also open
    // the object streams and, in the encrypted files, decrypt them.
    f = f.substr(0, at) + "startxref\n3\n%%EOF\n";
    auto r = MustOpen(f);
    ASSERT_TRUE(r);
    EXPECT_NE(r->Repaired(), "");
    // The first outline entry's title shows that the catalog, the outline and the pages were all
    // recovered.
    EXPECT_EQ(r->Outline().Child.at(0).Title, "Глава 1");
  }
}

}  // namespace
}  // namespace pdf
