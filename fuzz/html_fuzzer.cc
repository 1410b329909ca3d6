// Fuzz target: parses arbitrary bytes as an HTML document, serialises it, and checks that the
// output parses again and serialises to itself (the layer's fixed point, which a plaintext element
// rules out) with no character that XML forbids.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/html.h"

namespace {

// A form inside a form: the parser makes one from misnested tags (<form><b></form><form>), but
// reads a second form start tag inside an open form as nothing, so no serialisation of such a
// tree comes back unchanged, in this layer or in a browser.
bool HasNestedForm(html::Document* doc) {
  for (const html::Node* form : doc->Select("form")) {
    for (const html::Node* up = form->parent; up != nullptr; up = up->parent) {
      if (up->type == html::NodeType::kElement && up->ns == html::Namespace::kHtml &&
          up->name == "form") {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) {
    return 0;
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  html::Document doc;
  if (html::Document::Parse(text, &doc)) {
    return 0;
  }
  (void)doc.Select("p > a.x, #id, div[title]");
  std::string once;
  if (doc.Serialize(&once)) {
    return 0;
  }
  for (unsigned char c : once) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      std::abort();
    }
  }
  html::Document again;
  std::string twice;
  if (html::Document::Parse(once, &again) || again.Serialize(&twice)) {
    std::abort();
  }
  html::Document third;
  std::string thrice;
  if (html::Document::Parse(twice, &third) || third.Serialize(&thrice)) {
    std::abort();
  }
  // After a plaintext start tag an HTML parser reads everything as text, its own end tag
  // included, so no serialisation of such a document comes back unchanged; nor of nested forms.
  if (thrice != twice && third.Select("plaintext").empty() && !HasNestedForm(&third) &&
      !HasNestedForm(&again)) {
    std::abort();
  }
  return 0;
}
