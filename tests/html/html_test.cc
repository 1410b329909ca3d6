// Tests of the HTML document layer (html/html.h): parsing, selection, editing, serialisation.

#include "html/html.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace html {
namespace {

// Parses into a fresh Document, and a parse error is reported as a non-fatal test failure carrying
// its message. Error tests true only when something failed. The document is returned either way,
// so the calling test keeps running and reports its own mismatches as well.
Document MustParse(std::string_view text) {
  Document doc;
  Error err = Document::Parse(text, &doc);
  EXPECT_FALSE(err) << err.Message();
  return doc;
}

// Serialises the whole document with the same error handling as MustParse: a failure is recorded
// with its message and whatever was written to `out` is still returned.
std::string MustSerialize(const Document& doc) {
  std::string out;
  Error err = doc.Serialize(&out);
  EXPECT_FALSE(err) << err.Message();
  return out;
}

// Parse followed by serialise gives the canonical form of the input, which is what most
// expectations below are written in.
std::string RoundTrip(std::string_view text) {
  return MustSerialize(MustParse(text));
}

// Wraps body markup in the skeleton the serialiser writes when there is no doctype and the head is
// empty. Expectations then only need to spell out the body content.
std::string InBody(const std::string& body) {
  return "<html><head></head><body>" + body + "</body></html>";
}

// The value of `attr` on each node, "-" where it is missing.
std::vector<std::string> AttrOf(const std::vector<Node*>& nodes, std::string_view attr) {
  // The "-" placeholder keeps exactly one entry per node, so two vectors compare position by
  // position even when some nodes have no such attribute.
  std::vector<std::string> values;
  for (const Node* node : nodes) {
    // Attr returns null for a missing attribute, so it is only dereferenced after the check.
    const std::string* value = node->Attr(attr);
    values.push_back(value != nullptr ? *value : "-");
  }
  return values;
}

// `name` is fed to SCOPED_TRACE so a failing row can be identified. `expected` is a std::string
// rather than a literal so it can be built with InBody.
struct SerializeCase {
  const char* name;
  const char* input;
  std::string expected;
};

TEST(HtmlSerializeTest, Table) {
  // Taken together, the rows fix the canonical form. Void elements end in "/>", and every
  // attribute value is double-quoted, so a bare attribute becomes ="". Quotes in text come out as
  // &#34; and &#39;, and CR as &#13;. Contents of script, style and similar raw-text elements are
  // written untouched. Names of HTML elements and attributes are lower-cased, while SVG and MathML
  // names get their mixed case back.
  const SerializeCase cases[] = {
      {"implied structure", "<p>x", InBody("<p>x</p>")},
      {"empty input", "", "<html><head></head><body></body></html>"},
      {"void elements", "<br><img src=a alt><hr/><input disabled>",
       InBody("<br/><img src=\"a\" alt=\"\"/><hr/><input disabled=\"\"/>")},
      {"text escapes", "a&amp;b &lt;c&gt; \"q\" 'a' &#13;",
       InBody("a&amp;b &lt;c&gt; &#34;q&#34; &#39;a&#39; &#13;")},
      {"named references decoded", "x&nbsp;&copy;&lt", InBody("x\u00a0\u00a9&lt;")},
      {"attribute escapes", "<p title='a&lt;\"&#13;&#10;b&amp;'>",
       InBody("<p title=\"a&lt;&#34;&#13;\nb&amp;\"></p>")},
      {"CR LF in text becomes LF", "a\r\nb\rc", InBody("a\nb\nc")},
      {"characters XML forbids become U+FFFD",
       "<p title='a\x0c\x01"
       "b'>A\x0c"
       "B\xef\xbf\xbe\xef\xbf\xbd</p><!--\x0b--><script>\x0c</script>",
       InBody("<p title=\"a\ufffd\ufffdb\">A\ufffdB\ufffd\ufffd</p><!--\ufffd--><script>\ufffd"
              "</script>")},
      {"and in element and attribute names", "<b\x01x a\x02=1>t</b\x01x>",
       InBody("<b\ufffdx a\ufffd=\"1\">t</b\ufffdx>")},
      {"attribute order and case", "<div B=1 a=2 c=\"3\">",
       InBody("<div b=\"1\" a=\"2\" c=\"3\"></div>")},
      {"duplicate attribute: the first wins", "<p a=1 a=2>", InBody("<p a=\"1\"></p>")},
      {"script and style raw",
       "<head><script>if (a < b && c > \"d\") x = '&amp;';</script><style>p > a{content:\"&\"}"
       "</style></head>",
       "<html><head><script>if (a < b && c > \"d\") x = '&amp;';</script><style>p > "
       "a{content:\"&\"}</style></head><body></body></html>"},
      {"xmp iframe noembed noframes raw",
       "<xmp><b>&amp;</xmp><iframe><p>&lt;</iframe><noembed>a<b</noembed><noframes>&</noframes>",
       InBody("<xmp><b>&amp;</xmp><iframe><p>&lt;</iframe><noembed>a<b</noembed>"
              "<noframes>&</noframes>")},
      {"plaintext raw to the end", "<plaintext><b>&amp;</plaintext>",
       InBody("<plaintext><b>&amp;</plaintext></plaintext>")},
      // The parser reads noscript as markup, so its text is escaped to come back the same.
      {"noscript text escaped", "<body><noscript>&lt;b&gt; <i>x</i></noscript>",
       InBody("<noscript>&lt;b&gt; <i>x</i></noscript>")},
      {"pre drops one leading LF", "<pre>\nx</pre>", InBody("<pre>x</pre>")},
      {"pre keeps a second LF", "<pre>\n\nx</pre>", InBody("<pre>\n\nx</pre>")},
      {"listing and textarea too", "<listing>\n\na</listing><textarea>\n\nb&lt;</textarea>",
       InBody("<listing>\n\na</listing><textarea>\n\nb&lt;</textarea>")},
      {"pre starting with an element", "<pre><b>\n</b></pre>", InBody("<pre><b>\n</b></pre>")},
      {"doctype html", "<!doctype HTML><p>x", "<!DOCTYPE html>" + InBody("<p>x</p>")},
      {"doctype public and system",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">" +
           InBody("")},
      {"doctype public only", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">" + InBody("")},
      {"doctype system only", "<!DOCTYPE html SYSTEM 'about:legacy-compat'>",
       "<!DOCTYPE html SYSTEM \"about:legacy-compat\">" + InBody("")},
      {"doctype identifier with a double quote", "<!DOCTYPE html PUBLIC 'a\"b'>",
       "<!DOCTYPE html PUBLIC 'a\"b'>" + InBody("")},
      {"comments around the doctype",
       "<!-- first --><!DOCTYPE html><!--second--><html><!-- in html --></html><!-- last -->",
       "<!-- first --><!DOCTYPE html><!--second--><html><!-- in html --><head></head><body>"
       "</body></html><!-- last -->"},
      {"doctype text inside an earlier comment", "<!-- <!DOCTYPE x> --><!DOCTYPE html>",
       "<!-- <!DOCTYPE x> --><!DOCTYPE html>" + InBody("")},
      {"whitespace between head and body", "<html><head></head>\n<body> </body>\n</html>\n",
       "<html><head></head>\n<body> \n\n</body></html>"},
      {"unknown tags keep their names", "<My-Widget Data-X=1>t</My-Widget><x:y>z</x:y>",
       InBody("<my-widget data-x=\"1\">t</my-widget><x:y>z</x:y>")},
      {"template contents kept", "<template><tr><td>c</td></tr></template>",
       "<html><head><template><tr><td>c</td></tr></template></head><body></body></html>"},
      {"svg names, attributes and namespaces",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
       "viewbox=\"0 0 1 1\"><linearGradient gradientUnits=\"u\"/><use xlink:href=\"#g\" "
       "xml:lang=\"en\"/><foreignObject><p>z</p></foreignObject></svg>",
       InBody("<svg xmlns=\"http://www.w3.org/2000/svg\" "
              "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 1 1\">"
              "<linearGradient gradientUnits=\"u\"></linearGradient>"
              "<use xlink:href=\"#g\" xml:lang=\"en\"></use>"
              "<foreignObject><p>z</p></foreignObject></svg>")},
      {"svg style and script text escaped",
       "<svg><style>a &gt; b</style><script>1&lt;2</script></svg>",
       InBody("<svg><style>a &gt; b</style><script>1&lt;2</script></svg>")},
      {"svg CDATA becomes text", "<svg><![CDATA[a<b]]></svg>", InBody("<svg>a&lt;b</svg>")},
      {"mathml attribute case", "<math definitionurl=\"u\"><mi>x</mi></math>",
       InBody("<math definitionURL=\"u\"><mi>x</mi></math>")},
      {"sloppy markup repaired", "<table><td>a<p>b</table><b><i>c</b>d",
       InBody("<table><tbody><tr><td>a<p>b</p></td></tr></tbody></table><b><i>c</i></b><i>d</i>")},
  };
  // Every row runs even after a failure, because EXPECT_EQ does not stop the loop.
  for (const SerializeCase& c : cases) {
    // Attaches the row's name to any failure inside this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip(c.input), c.expected);
  }
}

// A page in the form the serialiser writes, so parsing and writing it must give it back byte for
// byte: nothing dropped, reordered or re-cased.
constexpr std::string_view kCanonicalPage =
    "<!-- generated --><!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ru\"><head>\n"
    "<meta charset=\"utf-8\"/>\n<title>Глава 1 &amp; «введение»</title>\n"
    "<link rel=\"stylesheet\" href=\"../styles/base.min.css\"/>\n"
    "<style type=\"text/css\">.h01{height:12px;} a > b {content: \"&\"}</style>\n"
    "<script type=\"text/javascript\">if (a < b && c > 0) { s = '</p>'; }</script>\n"
    "<!-- head comment -->\n</head>\n"
    "<body class=\"  book\tview \">\n"
    "<div id=\"bookmarksBar\" style=\"height: 10px;\" data-orig=\"10\"></div>\n"
    "<div id=\"page-container\" data-note=\"line1&#13;\nline2 &#34;q&#34; &#39;a&#39;\">\n"
    "<div id=\"pf7\" class=\"pf w0 h0\" data-page-no=\"7\"><div class=\"pc pc7 w0 h0\">"
    "<img class=\"bi x0 y0 w1 h1\" alt=\"\" src=\"bg7.png\"/>"
    "<div class=\"t m0 x1 h2 y1 ff1 fs0\">Текст&nbsp;строки &lt;1&gt;<span class=\"_ _0\"> "
    "</span>\u00a0конец</div>"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "viewBox=\"0 0 10 10\"><defs><linearGradient id=\"g\"><stop offset=\"0\"></stop>"
    "</linearGradient><clipPath id=\"c\"><rect width=\"1\"></rect></clipPath></defs>"
    "<use xlink:href=\"#g\"></use><text textLength=\"5\">a &amp; b</text></svg>"
    "</div></div>\n"
    "<pre>\n\n  indented\n</pre>\n<textarea>\n\nnote</textarea>\n"
    "<custom-element some-attr=\"1\"><template><li>item</li></template></custom-element>\n"
    "<table><tbody><tr><td>cell</td></tr></tbody></table>\n"
    "</div>\n<!-- body comment -->\n\n</body></html>";

TEST(HtmlSerializeTest, CanonicalPageComesBackUnchanged) {
  // The page is already canonical, so its round trip must match it byte for byte apart from the
  // one replacement below.
  std::string page(kCanonicalPage);
  // The one non-canonical spelling above: &nbsp; comes back as the character itself.
  std::string expected = page;
  // find gives the position of the only "&nbsp;" in the page, and 6 is that reference's length. If
  // the reference were ever taken out of the page, find would return npos and replace would throw
  // std::out_of_range.
  expected.replace(expected.find("&nbsp;"), 6, "\u00a0");
  EXPECT_EQ(RoundTrip(page), expected);
}

TEST(HtmlSerializeTest, SloppyPageReachesAFixedPoint) {
  const std::string sloppy =
      "<!DOCTYPE html>\n<HTML><HEAD><TITLE>t</TITLE><META charset=utf-8>\n<BODY>\n"
      "<DIV class=a><P>one<P>two<UL><LI>x<LI>y</UL></DIV><b>bold <i>both</b> italic</i>\n"
      "<img src=a.png><br><table><tr><td>1<td>2</table><select><option>o</select>\n"
      "<svg viewbox='0 0 1 1'><foreignobject><div>f</div></foreignobject></svg></HTML>\n";
  // One round trip repairs the markup: implied end tags, the table body, the misnested b/i. The
  // second round trip must then change nothing.
  std::string once = RoundTrip(sloppy);
  EXPECT_EQ(RoundTrip(once), once);
  // Parsing the sloppy text and its repaired form must give the same combined text and the same
  // number of elements. This shows the repair neither lost content nor added or dropped elements
  // between the two parses.
  Document a = MustParse(sloppy), b = MustParse(once);
  EXPECT_EQ(Document::Text({a.Root()}), Document::Text({b.Root()}));
  EXPECT_EQ(a.Select("*").size(), b.Select("*").size());
}

TEST(HtmlSerializeTest, VoidElementWithChildrenFails) {
  // The parser never puts children under a void element, so the invalid tree is built by hand
  // below.
  Document doc = MustParse("<img src=a>");
  Node* img = doc.Select("img").at(0);
  // Both links are set by hand, the owning pointer in `children` and the back pointer `parent`, so
  // the tree is consistent apart from the void element having a child.
  img->children.push_back(std::make_unique<Node>(NodeType::kText));
  img->children.back()->parent = img;
  std::string out;
  // Serialize must fail rather than write markup that could not be parsed back into the same tree.
  Error err = doc.Serialize(&out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "the void element <img> has child nodes");
}

TEST(HtmlParseTest, VeryDeepNestingNeedsNoDeepStack) {
  std::string text;
  // Each unclosed <object> nests inside the previous one, giving a chain 150000 elements deep.
  for (int i = 0; i < 150000; ++i) {
    text += "<object>";
  }
  text += "x";
  Document doc = MustParse(text);
  // Every level must survive as its own element, not only the outer ones.
  EXPECT_EQ(doc.Select("object").size(), 150000u);
  // The single text node sits at the deepest level, so collecting it walks the whole chain.
  EXPECT_EQ(Document::Text(doc.Select("body")), "x");
  std::string out = MustSerialize(doc);
  // Only sizes are compared to avoid building a second string of about 2.5 MB. The skeleton plus
  // "x" is 40 bytes and each <object></object> pair is 17, so the total is 40 + 150000 × 17 =
  // 2550040.
  EXPECT_EQ(out.size(), std::string("<html><head></head><body></body></html>x").size() +
                            150000 * std::string("<object></object>").size());
}

TEST(HtmlParseTest, AnyInputGivesATree) {
  // The inputs are broken in different ways: stray brackets and ampersands, end tags with no
  // start, NUL bytes, invalid UTF-8, an unfinished doctype and comment, foreign content opened
  // inside foreign content, and a frameset.
  const std::string inputs[] = {"<<<>>>&&&;",
                                "</p></div></body>",
                                std::string("<\0x>\0", 5),
                                "\xff\xfe<p\xc3",
                                "<!DOCTYPE",
                                "<!--",
                                "<svg><math><table><tr>",
                                "<frameset><p>"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    // Even input this broken must parse without an error.
    Document doc = MustParse(input);
    ASSERT_NE(doc.Root(), nullptr);
    EXPECT_EQ(doc.Root()->type, NodeType::kDocument);
    std::string out = MustSerialize(doc);
    // Whatever the input, serialisation produces the html/head skeleton.
    EXPECT_NE(out.find("<html><head>"), std::string::npos) << out;
    // The output must already be canonical: parsing and writing it again gives the same bytes.
    EXPECT_EQ(RoundTrip(out), out);
  }
}

// Ids a to h name the elements. The class values test whole-token matching (h12 against h2), blank
// separators other than a space (tab and newline in #h), and a mixed-case SVG element name.
constexpr std::string_view kSelectPage =
    "<div id=a class='pf x'><span id=b class='h2 x'></span><img id=c class=h12></div>"
    "<p id=d class=pf><span id=e class='pf h2'></span></p>"
    "<svg id=f><linearGradient id=g class=pf></linearGradient></svg>"
    "<section id=h class='a\tb\nc'></section>";

struct SelectCase {
  const char* selector;
  // The expected ids are in document order, with "-" for matched elements that have no id.
  std::vector<std::string> ids;
};

TEST(HtmlSelectTest, Table) {
  // For "*", the three leading "-" entries are html, head and body, which the parser supplies
  // without ids. The body elements follow in document order.
  const SelectCase cases[] = {
      {"span", {"b", "e"}},
      {"SPAN", {"b", "e"}},
      {"div, img, span", {"a", "b", "c", "e"}},
      {"span,div", {"a", "b", "e"}},  // document order, not selector order
      {".pf", {"a", "d", "e", "g"}},
      {".h2", {"b", "e"}},  // h12 is not h2
      {".x.pf", {"a"}},
      {"span.h2.x", {"b"}},
      {"#d", {"d"}},
      {"p#d.pf", {"d"}},
      {"#a, .x, div", {"a", "b"}},  // each element once
      {" #c ,\t#b ", {"b", "c"}},
      {"linearGradient", {"g"}},
      {"lineargradient", {}},  // SVG names are case-sensitive
      {".b", {"h"}},           // any blank separates class tokens
      {"#zz, blink", {}},
      {"*", {"-", "-", "-", "a", "b", "c", "d", "e", "f", "g", "h"}},
      // Selectors outside the supported set match nothing.
      {"div span", {}},
      {"div > span", {}},
      {"[id]", {}},
      {"span:first-child", {}},
      {".1a", {}},
      {"", {}},
      {"span,", {}},
      {"#", {}},
  };
  // One document is parsed once and reused for every selector in the table.
  Document doc = MustParse(kSelectPage);
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.selector);
    // Mapping the result to ids checks both which elements matched and the order they came in.
    EXPECT_EQ(AttrOf(doc.Select(c.selector), "id"), c.ids);
  }
}

TEST(HtmlSelectTest, FindsTemplateContentsAndSkipsRemovedNodes) {
  // #in lies in the normal tree and #t inside template contents. Both must be found, in document
  // order.
  Document doc = MustParse("<div id=a><b id=in></b></div><template><b id=t></b></template>");
  EXPECT_EQ(AttrOf(doc.Select("b"), "id"), (std::vector<std::string>{"in", "t"}));
  // Removing #a takes its subtree with it, so #in must stop matching while #t is unaffected.
  doc.Remove(doc.Select("#a").at(0));
  EXPECT_EQ(AttrOf(doc.Select("b"), "id"), (std::vector<std::string>{"t"}));
}

// Each row starts from a fresh document holding one div, applies `ops` to it in order, and
// compares the serialised div.
struct ClassCase {
  const char* name;
  const char* element;                            // the start tag of the only element in the body
  std::vector<std::pair<char, std::string>> ops;  // '+' AddClass, '-' RemoveClass
  const char* expected;                           // the element as serialised afterwards
};

TEST(HtmlClassTest, Table) {
  // From the rows: AddClass appends the token at the end. When the list changes, the list is
  // rewritten with single spaces and no leading or trailing blanks. Adding a token that is already
  // there, or removing one that is absent, keeps the original spacing. Removing deletes every copy
  // of the token, and removing the last token leaves an empty attribute rather than none.
  const ClassCase cases[] = {
      {"rename h2 to h02",
       "<div class=\"t m0 h2 x1\">",
       {{'+', "h02"}, {'-', "h2"}},
       "<div class=\"t m0 x1 h02\"></div>"},
      {"two renames",
       "<div class=\"h1 h2\">",
       {{'+', "h01"}, {'-', "h1"}, {'+', "h02"}, {'-', "h2"}},
       "<div class=\"h01 h02\"></div>"},
      {"h12 is not h2", "<div class=\"h12\">", {{'-', "h2"}}, "<div class=\"h12\"></div>"},
      {"add without a class attribute",
       "<div id=\"x\">",
       {{'+', "a"}},
       "<div id=\"x\" class=\"a\"></div>"},
      {"add present token leaves the list alone",
       "<div class=\" a\t b \">",
       {{'+', "b"}},
       "<div class=\" a\t b \"></div>"},
      {"remove absent token leaves the list alone",
       "<div class=\" a\t b \">",
       {{'-', "c"}},
       "<div class=\" a\t b \"></div>"},
      {"add after trailing blanks",
       "<div class=\"a  \">",
       {{'+', "b"}},
       "<div class=\"a b\"></div>"},
      {"add to a blank list", "<div class=\"  \">", {{'+', "b"}}, "<div class=\"b\"></div>"},
      {"remove every occurrence",
       "<div class=\"a b\ta c\">",
       {{'-', "a"}},
       "<div class=\"b c\"></div>"},
      {"remove the only token", "<div class=\"a\">", {{'-', "a"}}, "<div class=\"\"></div>"},
      {"tokens that cannot be class names are ignored",
       "<div class=\"a\">",
       {{'+', ""}, {'+', "b c"}, {'-', ""}},
       "<div class=\"a\"></div>"},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing again for every row keeps one row's edits from leaking into the next.
    Document doc = MustParse(std::string(c.element));
    Node* element = doc.Select("div").at(0);
    for (const auto& [op, token] : c.ops) {
      if (op == '+') {
        element->AddClass(token);
        // Empty tokens and tokens containing a space are ignored by AddClass, so HasClass is only
        // required to hold for the other tokens.
        EXPECT_TRUE(token.empty() || token.find(' ') != std::string::npos ||
                    element->HasClass(token));
      } else {
        element->RemoveClass(token);
        // This holds even for ignored tokens, since HasClass("") is false.
        EXPECT_FALSE(element->HasClass(token));
      }
    }
    EXPECT_EQ(MustSerialize(doc), InBody(c.expected));
  }
}

TEST(HtmlClassTest, HasClassWholeTokensOnly) {
  // The class list uses a space, a tab and a newline as separators, and holds h2 only as part of
  // longer tokens.
  Document doc = MustParse("<div class=\"h12 xh2 h2x\ta\nb\">");
  const Node* div = doc.Select("div").at(0);
  // Matching is by whole token: "h2" does not match h12, xh2 or h2x.
  EXPECT_FALSE(div->HasClass("h2"));
  EXPECT_FALSE(div->HasClass("h1"));
  EXPECT_TRUE(div->HasClass("h12"));
  EXPECT_TRUE(div->HasClass("a"));
  EXPECT_TRUE(div->HasClass("b"));
  // A token can never contain a blank, so a two-word argument matches nothing even though both
  // words are present.
  EXPECT_FALSE(div->HasClass("a b"));
  EXPECT_FALSE(div->HasClass(""));
  // An element with no class attribute has no classes.
  EXPECT_FALSE(MustParse("<p>").Select("p").at(0)->HasClass("p"));
}

TEST(HtmlAttrTest, ReadAndSetKeepOrder) {
  Document doc = MustParse(
      "<img src=\"a.png\" alt=\"\" class=\"bi\"><svg><use xlink:href=\"#g\" x=\"1\"/></svg>");
  Node* img = doc.Select("img").at(0);
  ASSERT_NE(img->Attr("src"), nullptr);
  EXPECT_EQ(*img->Attr("src"), "a.png");
  ASSERT_NE(img->Attr("alt"), nullptr);
  EXPECT_EQ(*img->Attr("alt"), "");
  EXPECT_EQ(img->Attr("style"), nullptr);
  // Lookup is case-sensitive and the parser lower-cases HTML attribute names, so "SRC" finds
  // nothing.
  EXPECT_EQ(img->Attr("SRC"), nullptr);

  // Setting an existing attribute changes its value in place, keeping its position in the
  // attribute list.
  img->SetAttr("src", "../images/" + *img->Attr("src"));
  // A new attribute goes to the end of the list. Setting it again at 381 updates that one entry
  // rather than adding a second.
  img->SetAttr("data-page", "7");
  // The value is stored raw and escaped only when written, so "&" comes out as &amp;.
  img->SetAttr("alt", "x&y");
  img->SetAttr("data-page", "8");
  Node* use = doc.Select("use").at(0);
  // A namespaced attribute is found under its full qualified name, not under its local part
  // "href".
  ASSERT_NE(use->Attr("xlink:href"), nullptr);
  EXPECT_EQ(*use->Attr("xlink:href"), "#g");
  EXPECT_EQ(use->Attr("href"), nullptr);
  use->SetAttr("xlink:href", "#h");
  EXPECT_EQ(MustSerialize(doc),
            InBody("<img src=\"../images/a.png\" alt=\"x&amp;y\" class=\"bi\" data-page=\"8\"/>"
                   "<svg><use xlink:href=\"#h\" x=\"1\"></use></svg>"));
}

TEST(HtmlRemoveTest, RemovesSubtreeAndToleratesNestedMatches) {
  Document doc =
      MustParse("<div id=T>a<div id=T>b</div></div><p>keep</p><div id=T>c</div><span>z</span>");
  // The result is in document order: the outer #T, the #T nested inside it, then the later #T.
  std::vector<Node*> found = doc.Select("#T");
  ASSERT_EQ(found.size(), 3u);
  // By the time the loop reaches the inner node, it has already left the tree with its ancestor.
  // Remove must still accept it.
  for (Node* node : found) {  // the outer one first, then the one inside it
    doc.Remove(node);
  }
  // Removing a node that is already out of the tree is a no-op.
  doc.Remove(found[0]);    // already out
  // Removing the document root is also a no-op; the document stays whole.
  doc.Remove(doc.Root());  // never removed
  EXPECT_EQ(MustSerialize(doc), InBody("<p>keep</p><span>z</span>"));
  EXPECT_EQ(Document::Text({doc.Root()}), "keepz");
  // The inner node lost its parent link, even though the node it was removed with was its own
  // ancestor.
  EXPECT_EQ(found[1]->parent, nullptr);
  EXPECT_EQ(Document::Text({found[1]}), "b");  // removed nodes stay readable
}

TEST(HtmlTextTest, CombinedText) {
  Document doc = MustParse(
      "<head><style>p{}</style></head><div id=c> a&amp;b <!-- no --><script>x<1</script>"
      "<p>\n\tline&nbsp;two</p><pre>\nkept</pre></div><div id=d>tail</div>");
  // Text joins the data of text nodes in document order. It decodes references, includes script
  // contents and skips comments. The newline after <pre> was dropped at parse time, so it does not
  // appear.
  EXPECT_EQ(Document::Text(doc.Select("#c")), " a&b x<1\n\tline\u00a0twokept");
  // With several nodes, their texts are joined in the order of the node list, with no separator.
  EXPECT_EQ(Document::Text(doc.Select("#c, #d")), " a&b x<1\n\tline\u00a0twokepttail");
  EXPECT_EQ(Document::Text(doc.Select("style")), "p{}");
  // An empty node list gives an empty string.
  EXPECT_EQ(Document::Text(doc.Select("#missing")), "");
  // Text also accepts a text node itself, giving just that node's data.
  Node* text_node = doc.Select("p").at(0)->children.at(0).get();
  EXPECT_EQ(Document::Text({text_node}), "\n\tline\u00a0two");
}

TEST(HtmlAppendTest, ScriptIntoBody) {
  Document doc = MustParse("<!DOCTYPE html><html><head></head><body><p>x</p></body></html>");
  Node* body = doc.Select("body").at(0);
  // AppendHtml returns an Error that is false on success. The fragment is parsed and its nodes are
  // added after the body's existing children.
  ASSERT_FALSE(doc.AppendHtml(
      body,
      "\n<script type=\"text/javascript\">var BookData = {bleedBottom: 0.00,toolbar: "
      "true};</script>\n"));
  // The existing <p>, then the fragment's three top-level nodes: newline, script, newline.
  ASSERT_EQ(body->children.size(), 4u);
  const Node& before = *body->children[1];
  const Node& script = *body->children[2];
  const Node& after = *body->children[3];
  EXPECT_EQ(before.type, NodeType::kText);
  EXPECT_EQ(before.data, "\n");
  EXPECT_EQ(script.type, NodeType::kElement);
  EXPECT_EQ(script.name, "script");
  EXPECT_EQ(script.parent, body);
  ASSERT_EQ(script.children.size(), 1u);
  // The script body stays one raw text node, so its braces, colons and dots pass through unparsed.
  EXPECT_EQ(script.children[0]->data, "var BookData = {bleedBottom: 0.00,toolbar: true};");
  EXPECT_EQ(after.data, "\n");
  EXPECT_EQ(MustSerialize(doc),
            "<!DOCTYPE html><html><head></head><body><p>x</p>\n<script "
            "type=\"text/javascript\">var BookData = {bleedBottom: 0.00,toolbar: "
            "true};</script>\n</body></html>");
}

TEST(HtmlAppendTest, CommentIntoHead) {
  Document doc = MustParse("<html><head><title>t</title></head><body></body></html>");
  Node* head = doc.Select("head").at(0);
  // The fragment's comment and surrounding newlines become three nodes after <title>. The
  // whitespace text is kept even inside head.
  ASSERT_FALSE(
      doc.AppendHtml(head, "\n<!-- 1.3.1. Generated at Mon Jan  5 10:00:00 UTC 2026 -->\n"));
  ASSERT_EQ(head->children.size(), 4u);
  EXPECT_EQ(head->children[1]->type, NodeType::kText);
  EXPECT_EQ(head->children[2]->type, NodeType::kComment);
  // The comment data is everything between "<!--" and "-->", including the spaces at each end.
  EXPECT_EQ(head->children[2]->data, " 1.3.1. Generated at Mon Jan  5 10:00:00 UTC 2026 ");
  EXPECT_EQ(head->children[3]->type, NodeType::kText);
  EXPECT_EQ(MustSerialize(doc),
            "<html><head><title>t</title>\n<!-- 1.3.1. Generated at Mon Jan  5 10:00:00 UTC "
            "2026 -->\n</head><body></body></html>");
}

TEST(HtmlAppendTest, ContextDecidesHowTheFragmentIsRead) {
  // Each element below is a different kind of context for reading a fragment: raw text, SVG, list,
  // plain div and custom element.
  Document doc =
      MustParse("<textarea></textarea><svg></svg><ul></ul><div class=toc></div><my-box></my-box>");
  // Inside textarea the fragment is read as text, so its markup is kept as characters and escaped
  // on output.
  ASSERT_FALSE(doc.AppendHtml(doc.Select("textarea").at(0), "<b>&amp;</b>"));
  // Inside svg the element joins the SVG namespace and has its mixed-case name restored.
  ASSERT_FALSE(doc.AppendHtml(doc.Select("svg").at(0), "<lineargradient/>"));
  // Inside ul the second <li> closes the first, just as in a full parse.
  ASSERT_FALSE(doc.AppendHtml(doc.Select("ul").at(0), "<li>a<li>b"));
  ASSERT_FALSE(doc.AppendHtml(doc.Select(".toc").at(0),
                              "<ul><li><a href=\"pages/page1.xhtml\">Глава</a></li></ul>"));
  ASSERT_FALSE(doc.AppendHtml(doc.Select("my-box").at(0), "<i>in</i>"));
  EXPECT_EQ(MustSerialize(doc),
            InBody("<textarea>&lt;b&gt;&amp;&lt;/b&gt;</textarea><svg><linearGradient>"
                   "</linearGradient></svg><ul><li>a</li><li>b</li></ul>"
                   "<div class=\"toc\"><ul><li><a href=\"pages/page1.xhtml\">Глава</a></li></ul>"
                   "</div><my-box><i>in</i></my-box>"));
  EXPECT_EQ(doc.Select("linearGradient").size(), 1u);
  // A case-sensitive lookup with the SVG spelling finding exactly one element confirms the name
  // and namespace were fixed when the fragment was appended.
  EXPECT_EQ(doc.Select("linearGradient").at(0)->ns, Namespace::kSvg);
}

TEST(HtmlAppendTest, RefusesNonElementsAndVoidElements) {
  Document doc = MustParse("<p>text</p><img>");
  // The target here is a text node, which can never take children.
  Error err = doc.AppendHtml(doc.Select("p").at(0)->children.at(0).get(), "<b>x</b>");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "HTML can only be appended to an element");
  // A void element cannot take children either, so the append is refused before parsing.
  err = doc.AppendHtml(doc.Select("img").at(0), "<b>x</b>");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "cannot append HTML to the void element <img>");
  // Neither refused append left anything behind in the document.
  EXPECT_EQ(MustSerialize(doc), InBody("<p>text</p><img/>"));
}

}  // namespace
}  // namespace html
