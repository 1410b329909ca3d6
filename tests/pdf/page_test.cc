// Tests of the page tree and the outline (pdf/page).

#include "pdf/page.h"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/reader.h"
#include "support/pdf_builder.h"
#include "support/pdf_expect.h"

namespace pdf {
namespace {

using testing_pdf::ExpectParseError;
using testing_pdf::MustOpen;
using testing_pdf::PdfBuilder;

// The test data is found under QEB_SOURCE_DIR, or relative to the working directory when that
// variable is unset.
std::string fixture(const std::string& name) {
  const char* dir = std::getenv("QEB_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/tests/testdata/pdf/" + name;
}

// The outline as text: one line per node, indented by depth, "title -> page", then
// " @ left,top" when the entry names a place ("-" for a coordinate left as it was).
void dump(const pdf::Outline& o, int depth, std::string* out) {
  // A missing coordinate prints as "-", so a destination that keeps only the top reads "@
  // -,700.5".
  auto coord = [](std::optional<double> v) { return v ? fmt::format("{}", *v) : "-"; };
  // The place is written only when at least one of Left and Top is set; a destination with
  // neither, such as /Fit, prints only the page.
  std::string place =
      o.At.Left || o.At.Top ? " @ " + coord(o.At.Left) + "," + coord(o.At.Top) : std::string();
  *out += fmt::format("{}{} -> {}{}\n", std::string(static_cast<size_t>(depth) * 2, ' '), o.Title,
                      o.PageNum, place);
  // Children are printed after their parent, two spaces deeper per level, so the text reads as a
  // depth-first walk.
  for (const auto& c : o.Child)
    dump(c, depth + 1, out);
}

std::string outlineText(Reader& r) {
  std::string out;
  // The root is dumped too, at depth 0; without a Title of its own it prints as " -> 0".
  dump(r.Outline(), 0, &out);
  return out;
}

// Every book variant must give this exact text. Page 0 marks an entry whose destination leads to
// no page, as "Nowhere" does.
const char kBookOutline[] =
    " -> 0\n"
    "  Глава 1 -> 2 @ 0,792\n"
    "    Child -> 3\n"
    "  Named • string -> 3\n"
    "  GoTo action -> 1\n"
    "  Nowhere -> 0\n";

// The survey's box for page i: BleedBox, else MediaBox, else CropBox, as x0 y0 x1 y1.
std::string box(Reader& r, int64_t i) {
  // The first box present wins, in the order BleedBox, MediaBox, CropBox; fmt prints each corner
  // in its shortest form.
  Value page = r.Page(i).V;
  Value b = page.Key("BleedBox");
  if (b.IsNull())
    b = page.Key("MediaBox");
  if (b.IsNull())
    b = page.Key("CropBox");
  return fmt::format("{} {} {} {}", b.Index(0).Float64(), b.Index(1).Float64(),
                     b.Index(2).Float64(), b.Index(3).Float64());
}

// Each parameter names a fixture with the same content stored another way: plain, with object
// streams, or encrypted with RC4 or AES under an empty user password. All must open and give the
// same outline, pages and boxes.
class BookFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(BookFixture, OutlinePagesAndBoxes) {
  std::unique_ptr<Reader> r;
  Error err = Open(fixture(GetParam()), &r);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(outlineText(*r), kBookOutline);
  EXPECT_EQ(r->NumPage(), 3);
  EXPECT_EQ(box(*r, 1), "0 0 595.276 841.89");
  EXPECT_EQ(box(*r, 2), "9 9 604.28 850.89");
  EXPECT_EQ(box(*r, 3), "0 0 612 792");
  // Page numbers start at 1: page 0 and any number past the count give null.
  EXPECT_TRUE(r->Page(4).V.IsNull());
  EXPECT_TRUE(r->Page(0).V.IsNull());
  // GetPageNum maps a page back to its number, the inverse of Page.
  EXPECT_EQ(r->GetPageNum(r->Page(2)), 2);
}

INSTANTIATE_TEST_SUITE_P(Variants, BookFixture,
                         ::testing::Values("book.pdf", "book-objstm.pdf",
                                           "rc4-40-empty-user-pw.pdf", "rc4-128-empty-user-pw.pdf",
                                           "aes128-empty-user-pw.pdf",
                                           "aes128-cleartext-metadata.pdf", "aes128-objstm.pdf"));

// A document whose page tree is given by `pages` (objects from 2 on) and outline by `outline`.
std::string doc(const std::string& catalogExtra,
                std::initializer_list<std::pair<int, std::string>> objs) {
  // Object 1 is always the catalog, with /Pages pointing at object 2; catalogExtra is spliced
  // inside its dictionary, and objs supplies object 2 and the rest.
  PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R " + catalogExtra + ">>");
  for (const auto& [id, body] : objs)
    b.Obj(id, body);
  return b.Build("/Root 1 0 R");
}

TEST(PageTree, DirectKids) {
  auto r = MustOpen(doc("", {{2, "<</Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R]>>"},
                             {3, "<</Type /Page /N 1>>"},
                             {4, "<</Type /Page /N 2>>"},
                             {5, "<</Type /Page /N 3>>"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->NumPage(), 3);
  for (int i = 1; i <= 3; i++)
    EXPECT_EQ(r->Page(i).V.Key("N").Int64(), i);
  EXPECT_TRUE(r->Page(4).V.IsNull());
  EXPECT_TRUE(r->Page(0).V.IsNull());
}

// Page 3 lies in the second subtree; the walk passes the first subtree by its Count of 2.
TEST(PageTree, TwoLevels) {
  auto r = MustOpen(doc("", {{2, "<</Type /Pages /Count 5 /Kids [3 0 R 4 0 R]>>"},
                             {3, "<</Type /Pages /Count 2 /Kids [5 0 R 6 0 R]>>"},
                             {4, "<</Type /Pages /Count 3 /Kids [7 0 R 8 0 R 9 0 R]>>"},
                             {5, "<</Type /Page /N 1>>"},
                             {6, "<</Type /Page /N 2>>"},
                             {7, "<</Type /Page /N 3>>"},
                             {8, "<</Type /Page /N 4>>"},
                             {9, "<</Type /Page /N 5>>"}}));
  ASSERT_TRUE(r);
  for (int i = 1; i <= 5; i++) {
    EXPECT_EQ(r->Page(i).V.Key("N").Int64(), i);
    EXPECT_EQ(r->GetPageNum(r->Page(i)), i);
  }
}

// The kid without /Type is neither a page nor counted, so page 1 is object 4, not object 3.
TEST(PageTree, KidsWithoutTypeDoNotCount) {
  auto r = MustOpen(doc("", {{2, "<</Type /Pages /Count 2 /Kids [3 0 R 4 0 R 5 0 R]>>"},
                             {3, "<</N 0>>"},
                             {4, "<</Type /Page /N 1>>"},
                             {5, "<</Type /Page /N 2>>"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Page(1).V.Key("N").Int64(), 1);
  EXPECT_EQ(r->Page(2).V.Key("N").Int64(), 2);
}

// Worked: pages 1 to 3 are given to object 3 by its Count, so page 1 is object 4, pages 2 and 3
// find nothing in a subtree holding one page, page 4 is object 6, and page 5 lies past the last
// kid.
TEST(PageTree, InconsistentCountsFollowTheCounts) {
  // The first subtree claims 3 pages but holds 1; the walk trusts the counts.
  auto r = MustOpen(doc("", {{2, "<</Type /Pages /Count 5 /Kids [3 0 R 6 0 R]>>"},
                             {3, "<</Type /Pages /Count 3 /Kids [4 0 R]>>"},
                             {4, "<</Type /Page /N 1>>"},
                             {6, "<</Type /Page /N 4>>"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Page(1).V.Key("N").Int64(), 1);
  EXPECT_TRUE(r->Page(2).V.IsNull());
  EXPECT_EQ(r->Page(4).V.Key("N").Int64(), 4);
  EXPECT_TRUE(r->Page(5).V.IsNull());
  // A destination with no page matches the first page number whose lookup finds nothing.
  EXPECT_EQ(r->GetPageNum(pdf::Page{}), 2);
}

TEST(PageTree, WalksInAnyOrderAgreeOnADeepTreeWithWrongCounts) {
  // A chain of 400 nodes, each with a page, a kid without Type and the next node; some counts
  // are too high, one too low, and one kid is a direct dictionary.
  PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 100 0 R>>");
  const int depth = 400;
  for (int i = 0; i < depth; i++) {
    // Node i has depth - i pages below it; its Count adds 3 when i % 50 == 7 and takes 5 away at
    // node 200, so node 7 claims 396 instead of 393 and node 200 claims 195 instead of 200.
    int count = depth - i + (i % 50 == 7 ? 3 : 0) - (i == 200 ? 5 : 0);
    std::string next = i + 1 < depth ? fmt::format(" {} 0 R", 101 + i) : "";
    // Node 300's page is written directly inside its Kids array; every other page is a separate
    // object 1000 + i whose /N is i.
    std::string page = i == 300 ? "<</Type /Page /N 300>>" : fmt::format("{} 0 R", 1000 + i);
    b.Obj(100 + i,
          fmt::format("<</Type /Pages /Count {} /Kids [{} <</N -1>>{}]>>", count, page, next));
    b.Obj(1000 + i, fmt::format("<</Type /Page /N {}>>", i));
  }
  // One reader is walked forward and another backward over the same file, so any state kept
  // between lookups is tried in both directions.
  auto seq = MustOpen(b.Build("/Root 1 0 R"));
  auto fresh = MustOpen(b.Build("/Root 1 0 R"));
  ASSERT_TRUE(seq && fresh);
  // -2 marks a lookup that found no page, so missing pages compare equal too.
  auto n = [](const Value& v) { return v.IsNull() ? int64_t{-2} : v.Key("N").Int64(); };
  std::vector<int64_t> in_order;
  // The range starts at page 0 and runs six past the depth, so pages outside the tree are compared
  // as well.
  for (int64_t i = 0; i <= depth + 6; i++)
    in_order.push_back(n(seq->Page(i).V));
  for (int64_t i = depth + 6; i >= 0; i--) {
    SCOPED_TRACE(i);
    EXPECT_EQ(n(fresh->Page(i).V), in_order[static_cast<size_t>(i)]);
  }
  // Page 1 is node 0's own page and page 9 node 8's: each node down the chain adds one page in
  // turn.
  EXPECT_EQ(in_order[1], 0);
  EXPECT_EQ(in_order[9], 8);
  // Walks that skip pages, as each worker of the renderer does, resume as well.
  for (int64_t stride : {2, 3, 7, 150}) {
    auto skipping = MustOpen(b.Build("/Root 1 0 R"));
    ASSERT_TRUE(skipping);
    // Starting at stride % 5 makes the walks begin at different pages (2, 3, 2 and 0), so resuming
    // is tried after several different first lookups.
    for (int64_t i = stride % 5; i <= depth + 6; i += stride) {
      SCOPED_TRACE(testing::Message() << "stride " << stride << " page " << i);
      EXPECT_EQ(n(skipping->Page(i).V), in_order[static_cast<size_t>(i)]);
    }
  }
  // Each page asked for twice, as the renderer's steps for one page do, then the one before.
  auto twice = MustOpen(b.Build("/Root 1 0 R"));
  ASSERT_TRUE(twice);
  // Asking for page i twice and then for i - 1 checks that a repeated lookup and one step backward
  // both give what the forward walk found.
  for (int64_t i = 1; i <= depth + 6; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(n(twice->Page(i).V), in_order[static_cast<size_t>(i)]);
    EXPECT_EQ(n(twice->Page(i).V), in_order[static_cast<size_t>(i)]);
    EXPECT_EQ(n(twice->Page(i - 1).V), in_order[static_cast<size_t>(i - 1)]);
  }
}

// A node that cannot be indexed (a kid with a negative Count) is walked kid by kid; a later
// page goes on from the kid found last, and finds what a fresh walk finds, before and after a
// subtree and past the negative Count.
TEST(PageTree, AWideNodeWalkedKidByKidAgreesInAnyOrder) {
  PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  std::string kids;
  // 60 kids under a root claiming 70: kid 5 is a /Pages node with two pages, kid 30 a node whose
  // Count is -2 with one page under it, and every other kid a page whose /N is its position.
  for (int i = 0; i < 60; i++) {
    if (i == 5) {
      kids += " 500 0 R";  // two pages in a subtree
    } else if (i == 30) {
      kids += " 600 0 R";  // a Count of -2 with a page under it
    } else {
      kids += fmt::format(" {} 0 R", 1000 + i);
      b.Obj(1000 + i, fmt::format("<</Type /Page /N {}>>", i));
    }
  }
  b.Obj(2, fmt::format("<</Type /Pages /Count 70 /Kids [{}]>>", kids));
  b.Obj(500, "<</Type /Pages /Count 2 /Kids [501 0 R 502 0 R]>>");
  b.Obj(501, "<</Type /Page /N 501>>");
  b.Obj(502, "<</Type /Page /N 502>>");
  b.Obj(600, "<</Type /Pages /Count -2 /Kids [601 0 R]>>");
  b.Obj(601, "<</Type /Page /N 601>>");
  auto n = [](const Value& v) { return v.IsNull() ? int64_t{-2} : v.Key("N").Int64(); };
  // A new reader per lookup gives the result with no walk state left from an earlier page; -3
  // stands for a file that failed to open.
  auto fresh = [&](int64_t i) {
    auto r = MustOpen(b.Build("/Root 1 0 R"));
    return r ? n(r->Page(i).V) : int64_t{-3};
  };
  std::vector<int64_t> want;
  for (int64_t i = 0; i <= 72; i++)
    want.push_back(fresh(i));
  // Kids 0 to 4 are pages 1 to 5, so page 6 is the first page of the subtree (N 501) and page 7
  // its second.
  EXPECT_EQ(want[1], 0);
  EXPECT_EQ(want[6], 501);
  EXPECT_EQ(want[7], 502);
  // Stride 1 visits every page in order; larger strides jump across the subtree and the negative
  // Count, and each lookup must still match the fresh result.
  for (int64_t stride : {1, 2, 5, 11}) {
    auto r = MustOpen(b.Build("/Root 1 0 R"));
    ASSERT_TRUE(r);
    for (int64_t i = 1; i <= 72; i += stride) {
      SCOPED_TRACE(testing::Message() << "stride " << stride << " page " << i);
      EXPECT_EQ(n(r->Page(i).V), want[static_cast<size_t>(i)]);
    }
  }
}

TEST(PageTree, CountsNearTheBoundsOfTheirType) {
  // A negative Count makes the walk's remaining number grow; near the bound it would overflow.
  auto r = MustOpen(doc("", {{2, "<</Type /Pages /Count 3 /Kids [3 0 R 4 0 R]>>"},
                             {3, "<</Type /Pages /Count -9223372036854775807 /Kids []>>"},
                             {4, "<</Type /Page /N 1>>"}}));
  ASSERT_TRUE(r);
  // The negative Count leaves page 1 with no page, and page 2 stops with an error instead of
  // letting the remaining number wrap.
  EXPECT_TRUE(r->Page(1).V.IsNull());
  ExpectParseError([&] { r->Page(2); }, "malformed PDF: page tree Count out of range");
  // Counts whose sum passes the largest integer: the walk goes by the counts, kid by kid.
  auto big = MustOpen(doc("", {{2, "<</Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R]>>"},
                               {3, "<</Type /Page /N 1>>"},
                               {4, "<</Type /Pages /Count 9223372036854775807 /Kids [6 0 R]>>"},
                               {5, "<</Type /Page /N 3>>"},
                               {6, "<</Type /Page /N 2>>"}}));
  ASSERT_TRUE(big);
  // Object 4 claims the largest 64-bit count, so page 2 is its one real kid and page 3 still falls
  // inside its claimed range: object 5 is never reached.
  EXPECT_EQ(big->Page(1).V.Key("N").Int64(), 1);
  EXPECT_EQ(big->Page(2).V.Key("N").Int64(), 2);
  EXPECT_TRUE(big->Page(3).V.IsNull());
}

TEST(PageTree, RootWithoutTypeOrMissing) {
  // Without /Type /Pages the root is not walked, although NumPage still reports its Count of 1.
  auto r = MustOpen(doc("", {{2, "<</Count 1 /Kids [3 0 R]>>"}, {3, "<</Type /Page>>"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->NumPage(), 1);
  EXPECT_TRUE(r->Page(1).V.IsNull());
  // A catalog with no /Pages gives a document of zero pages.
  auto r2 = MustOpen(PdfBuilder().Obj(1, "<</Type /Catalog>>").Build("/Root 1 0 R"));
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->NumPage(), 0);
  EXPECT_TRUE(r2->Page(1).V.IsNull());
}

TEST(PageTree, KidsLeadingBackToAnAncestorEndTheWalk) {
  // Object 3 lists object 2, its own parent, as a kid; the walk stops there, page 1 is not found,
  // and the page number of object 4 is 0.
  auto r = MustOpen(doc("", {{2, "<</Type /Pages /Count 4 /Kids [3 0 R]>>"},
                             {3, "<</Type /Pages /Count 4 /Kids [2 0 R 4 0 R]>>"},
                             {4, "<</Type /Page /N 1>>"}}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Page(1).V.IsNull());
  EXPECT_EQ(r->GetPageNum(pdf::Page{r->resolve({}, objptr{4, 0})}), 0);
}

TEST(PageTree, DirectPageDictionaries) {
  // A page written directly in Kids has no number of its own, so its value carries the reference
  // {2, 0} of the node that holds it; GetPageNum still finds it as page 1.
  auto r = MustOpen(doc("", {{2, "<</Type /Pages /Count 2 /Kids [<</Type /Page /N 1>> 3 0 R]>>"},
                             {3, "<</Type /Page /N 2>>"}}));
  ASSERT_TRUE(r);
  pdf::Page p1 = r->Page(1);
  EXPECT_EQ(p1.V.Key("N").Int64(), 1);
  EXPECT_EQ(p1.V.ptr(), (objptr{2, 0}));
  EXPECT_EQ(r->GetPageNum(p1), 1);
}

// Pages 1 to 5 are objects 3, 4, 5, 6 and 12, in that order; the outline expectations below use
// those page numbers.
const char kPages[] = "<</Type /Pages /Count 5 /Kids [3 0 R 4 0 R 5 0 R 6 0 R 12 0 R]>>";

// An outline document made with the builder: items given as (id, body).
std::unique_ptr<Reader> outlineReader(const std::string& catalogExtra,
                                      std::initializer_list<std::pair<int, std::string>> items) {
  // The outline root is always object 30, which items must supply along with its entries; each
  // page gets an /Id equal to its object number.
  PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R /Outlines 30 0 R " + catalogExtra + ">>").Obj(2, kPages);
  for (int id : {3, 4, 5, 6, 12})
    b.Obj(id, fmt::format("<</Type /Page /Id {}>>", id));
  for (const auto& [id, body] : items)
    b.Obj(id, body);
  return MustOpen(b.Build("/Root 1 0 R"));
}

// Worked: /XYZ 0 792 sets left 0 and top 792; /FitH 700.5 sets only the top; /XYZ null 500 null
// leaves the left as it was; /FitR 10 20 300 400 gives left 10 and top 400; /FitV 72 sets only the
// left. An empty /Dest gives page 0, and the closed entry's Count of -1 does not hide its
// children.
TEST(Outline, ArrayDestinationsAndTitles) {
  auto r = outlineReader(
      "", {{30, "<</Title (Root title) /First 31 0 R>>"},
           {31, "<</Title (A & <B>) /Dest [12 0 R /XYZ 0 792 0] /Next 32 0 R>>"},
           {32, "<</Title (Closed) /Count -1 /Dest [4 0 R /Fit] /First 33 0 R>>"},
           {33, "<</Title (Inner) /Dest [3 0 R] /First 34 0 R>>"},
           {34, "<</Dest [] /Next 35 0 R>>"},
           {35, "<</Title (FitH) /Dest [5 0 R /FitH 700.5] /Next 36 0 R>>"},
           {36, "<</Title (left kept) /Dest [5 0 R /XYZ null 500 null] /Next 37 0 R>>"},
           {37, "<</Title (FitR) /Dest [6 0 R /FitR 10 20 300 400] /Next 38 0 R>>"},
           {38, "<</Title (FitV) /Dest [6 0 R /FitV 72]>>"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(outlineText(*r),
            "Root title -> 0\n"
            "  A & <B> -> 5 @ 0,792\n"
            "  Closed -> 2\n"
            "    Inner -> 1\n"
            "       -> 0\n"
            "      FitH -> 3 @ -,700.5\n"
            "      left kept -> 3 @ -,500\n"
            "      FitR -> 4 @ 10,400\n"
            "      FitV -> 4 @ 72,-\n");
}

// One huge title shared by many entries is cut once per entry, at a character boundary.
TEST(Outline, HugeSharedTitleIsCut) {
  // The title is kMaxTitleBytes - 1 bytes of 'a', then a two-byte UTF-8 character, then 1 MiB of
  // 'b'; cutting at kMaxTitleBytes would split the character, so the cut falls before it and
  // leaves only the 'a' bytes.
  std::string huge =
      "(" + std::string(kMaxTitleBytes - 1, 'a') + "\xD0\x96" + std::string(1 << 20, 'b') + ")";
  auto r = outlineReader("", {{30, "<</First 31 0 R>>"},
                              {31, "<</Title 40 0 R /Next 32 0 R>>"},
                              {32, "<</Title 40 0 R>>"},
                              {40, huge}});
  ASSERT_TRUE(r);
  pdf::Outline o = r->Outline();
  ASSERT_EQ(o.Child.size(), 2u);
  for (const pdf::Outline& e : o.Child)
    EXPECT_EQ(e.Title, std::string(kMaxTitleBytes - 1, 'a'));
}

TEST(Outline, NoOutline) {
  // With no /Outlines the result is an empty root: no title, page 0 and no children.
  auto r = MustOpen(doc("", {{2, "<</Type /Pages /Count 0 /Kids []>>"}}));
  ASSERT_TRUE(r);
  pdf::Outline o = r->Outline();
  EXPECT_EQ(o.Title, "");
  EXPECT_EQ(o.PageNum, 0);
  EXPECT_TRUE(o.Child.empty());
}

TEST(Outline, NamedDestinationsAndActions) {
  // Worked: /chap2 is looked up in the catalog's /Dests and gives object 4, page 2; the string
  // sec.9 is found in the /Names /Dests tree through the /Limits of node 43 and then leaf 44,
  // where a dictionary's /D leads to object 5, page 3; /wrapped unwraps the same way to object 12,
  // page 5. A URI action, an unknown name and a string outside every /Limits range all give page
  // 0.
  auto r = outlineReader(
      "/Dests 40 0 R /Names <</Dests 41 0 R>>",
      {{30, "<</First 31 0 R>>"},
       {31, "<</Title (by name) /Dest /chap2 /Next 32 0 R>>"},
       {32, "<</Title (by string) /Dest (sec.9) /Next 33 0 R>>"},
       {33, "<</Title (goto array) /A <</S /GoTo /D [6 0 R /Fit]>> /Next 34 0 R>>"},
       {34, "<</Title (goto string) /A <</S /GoTo /D (sec.1)>> /Next 35 0 R>>"},
       {35, "<</Title (uri action) /A <</S /URI /URI (http://x)>> /Next 36 0 R>>"},
       {36, "<</Title (unknown name) /Dest /nope /Next 37 0 R>>"},
       {37, "<</Title (outside limits) /Dest (zzz) /Next 38 0 R>>"},
       {38, "<</Title (dict dest) /Dest /wrapped>>"},
       {40, "<</chap2 [4 0 R /Fit] /wrapped <</D [12 0 R /Fit]>>>>"},
       {41, "<</Kids [42 0 R 43 0 R]>>"},
       {42, "<</Limits [(sec.1) (sec.5)] /Names [(sec.1) [3 0 R /Fit] (sec.5) [4 0 R]]>>"},
       {43, "<</Limits [(sec.6) (sec.9)] /Kids [44 0 R]>>"},
       {44, "<</Limits [(sec.6) (sec.9)] /Names [(sec.6) [3 0 R] (sec.9) <</D [5 0 R]>>]>>"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(outlineText(*r),
            " -> 0\n"
            "  by name -> 2\n"
            "  by string -> 3\n"
            "  goto array -> 4\n"
            "  goto string -> 1\n"
            "  uri action -> 0\n"
            "  unknown name -> 0\n"
            "  outside limits -> 0\n"
            "  dict dest -> 5\n");
}

TEST(Outline, NameTreeCycleEndsTheSearch) {
  // Node 41's kid 42 lists 41 and itself; the search gives up and the entry keeps page 0 rather
  // than looping.
  auto r = outlineReader("/Names <</Dests 41 0 R>>", {{30, "<</First 31 0 R>>"},
                                                      {31, "<</Title (t) /Dest (x)>>"},
                                                      {41, "<</Kids [42 0 R]>>"},
                                                      {42, "<</Kids [41 0 R 42 0 R]>>"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(outlineText(*r), " -> 0\n  t -> 0\n");
}

TEST(Outline, LoopsKeepWhatCameBefore) {
  // Object 32's /Next returns to 31, and 33 points back to the root and to 31; no node already
  // placed is added again, so the tree keeps the three entries met first.
  auto r = outlineReader("", {{30, "<</First 31 0 R>>"},
                              {31, "<</Title (one) /Next 32 0 R /First 33 0 R>>"},
                              {32, "<</Title (two) /Next 31 0 R>>"},
                              {33, "<</Title (inner) /Next 30 0 R /First 31 0 R>>"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(outlineText(*r),
            " -> 0\n"
            "  one -> 0\n"
            "    inner -> 0\n"
            "  two -> 0\n");
}

TEST(Outline, DeepNestingIsMalformed) {
  PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R /Outlines 30 0 R>>").Obj(2, kPages);
  // A single chain of /First links, five levels deeper than kMaxOutlineDepth, so reading it must
  // stop with an error.
  int depth = kMaxOutlineDepth + 5;
  for (int i = 0; i < depth; i++) {
    b.Obj(30 + i, fmt::format("<</Title (x) /First {} 0 R>>", 31 + i));
  }
  auto r = MustOpen(b.Build("/Root 1 0 R"));
  ASSERT_TRUE(r);
  ExpectParseError([&] { r->Outline(); }, "malformed PDF: outline nested too deeply");
}

TEST(Outline, MoreEntriesThanTheLimitAreRefused) {
  // A flat list of siblings: exactly the limit is read, one more is refused.
  for (int64_t entries : {kMaxOutlineEntries, kMaxOutlineEntries + 1}) {
    SCOPED_TRACE(entries);
    PdfBuilder b;
    b.Obj(1, "<</Type /Catalog /Pages 2 0 R /Outlines 30 0 R>>").Obj(2, kPages);
    b.Obj(30, "<</First 31 0 R>>");
    for (int64_t i = 0; i < entries; i++)
      b.Obj(static_cast<int>(31 + i), fmt::format("<</Title (e) /Next {} 0 R>>", 32 + i));
    auto r = MustOpen(b.Build("/Root 1 0 R"));
    ASSERT_TRUE(r);
    if (entries == kMaxOutlineEntries) {
      EXPECT_EQ(static_cast<int64_t>(r->Outline().Child.size()), entries);
    } else {
      ExpectParseError([&] { r->Outline(); }, "has more than 100000 outline entries: refused");
    }
  }
}

TEST(Outline, SevenLevels) {
  PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R /Outlines 30 0 R>>").Obj(2, kPages);
  for (int id : {3, 4, 5, 6, 12})
    b.Obj(id, fmt::format("<</Type /Page /Id {}>>", id));
  b.Obj(30, "<</First 31 0 R>>");
  // Each level's entry points at object 5, page 3, and at the next level through /First, except
  // the seventh, which has no children.
  for (int i = 1; i <= 7; i++) {
    b.Obj(30 + i, fmt::format("<</Title (L{}) /Dest [5 0 R] {}>>", i,
                              i < 7 ? fmt::format("/First {} 0 R", 31 + i) : ""));
  }
  auto r = MustOpen(b.Build("/Root 1 0 R"));
  ASSERT_TRUE(r);
  pdf::Outline o = r->Outline();
  int levels = 0;
  // Follows the first child down from the root, counting levels until an entry has no children;
  // each child must point at page 3.
  for (const pdf::Outline* n = &o; !n->Child.empty(); n = &n->Child[0]) {
    levels++;
    EXPECT_EQ(n->Child[0].PageNum, 3);
  }
  EXPECT_EQ(levels, 7);
}

TEST(Outline, LatexBook) {
  // Made by pdflatex with hyperref: every entry points through a named destination, and the
  // file uses object streams and a cross-reference stream.
  std::unique_ptr<Reader> r;
  Error err = Open(fixture("latex-book-ru.pdf"), &r);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(outlineText(*r),
            " -> 0\n"
            "  Введение -> 3 @ 58.052,468.414\n"
            "    Цели и задачи -> 3 @ 58.052,265.489\n"
            "      Подробности -> 3 @ 58.052,211.478\n"
            "  Основы -> 5 @ 58.052,468.414\n"
            "    Числа & знаки -> 5 @ 58.052,294.068\n"
            "    Итоги -> 6 @ 85.948,441.505\n");
  EXPECT_EQ(r->NumPage(), 6);
}

}  // namespace
}  // namespace pdf
