/*
 * Reads what a page draws. InheritedEntry finds entries inherited through the page tree.
 * ContentReader joins a page's or form's content streams into one byte run, opening one stream
 * reader at a time and counting bytes into a counter that other readers of the same page also add
 * to. ReadInlineImage walks a lexer buffer from after "BI", using inlineValue to skip nested
 * arrays and dictionaries and number to read sizes.
 */
#include "render/content_reader.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "pdf/error.h"

namespace render {
namespace {

// Reads a value of an inline image's dictionary; the names of an array come back in `names`.
pdf::Object inlineValue(pdf::buffer& b, std::vector<std::string>* names) {
  // For an array or dictionary, the opening keyword is returned and its contents are consumed;
  // only the names inside are kept, e.g. /Filter [/AHx /DCT] gives "AHx" and "DCT".
  pdf::Object t = b.readToken();
  const pdf::keyword* k = t.get<pdf::keyword>();
  if (k == nullptr || (k->s != "[" && k->s != "<<")) {
    return t;
  }
  int depth = 1;
  // Stopping at end of buffer keeps an unclosed array from looping.
  while (depth > 0 && !b.eof) {
    pdf::Object u = b.readToken();
    if (const pdf::keyword* uk = u.get<pdf::keyword>()) {
      if (uk->s == "[" || uk->s == "<<") {
        ++depth;
      } else if (uk->s == "]" || uk->s == ">>") {
        --depth;
      }
    } else if (const pdf::name* n = u.get<pdf::name>()) {
      names->push_back(n->s);
    }
  }
  return t;
}

double number(const pdf::Object& o) {
  // Zero, negative and non-numeric values all give 0.
  if (const int64_t* i = o.get<int64_t>()) {
    return *i > 0 ? double(*i) : 0;
  }
  if (const double* d = o.get<double>()) {
    return *d > 0 ? *d : 0;
  }
  return 0;
}

}  // namespace

pdf::Value InheritedEntry(const pdf::Value& page, const char* name) {
  pdf::Value node = page;
  // At most 64 steps up the Parent chain, so a cyclic tree still ends; a null Value means no node
  // has the entry.
  for (int i = 0; i < 64 && !node.IsNull(); ++i) {
    pdf::Value v = node.Key(name);
    if (!v.IsNull()) {
      return v;
    }
    node = node.Key("Parent");
  }
  return pdf::Value();
}

ContentReader::ContentReader(const pdf::Value& contents, int64_t* budget_used, int64_t budget)
    : used_(budget_used), budget_(budget) {
  if (contents.Kind() == pdf::ValueKind::Array) {
    // At most 100000 array entries are taken; a content value that is neither array nor stream
    // gives no streams.
    int64_t n = std::min<int64_t>(contents.Len(), 100000);
    for (int64_t i = 0; i < n; ++i) {
      streams_.push_back(contents.Index(i));
    }
  } else if (contents.Kind() == pdf::ValueKind::Stream) {
    streams_.push_back(contents);
  }
}

size_t ContentReader::Read(uint8_t* p, size_t n, Error* err) {
  while (true) {
    // Checked before each read, the separator byte included, so bytes from other readers of the
    // page also end this one.
    if (*used_ > budget_) {
      over = true;
      *err = pdf::eofError();
      return 0;
    }
    if (!current_) {
      if (next_ >= streams_.size()) {
        *err = pdf::eofError();
        return 0;
      }
      try {
        current_ = streams_[next_++].Reader();
      } catch (const pdf::ParseError&) {
        // A stream whose reader cannot be made is skipped and counted as unread.
        unread = true;
        continue;
      }
      // Streams of an array are read as if one: a line break keeps tokens apart.
      if (next_ > 1 && n > 0) {
        // This call returns only the separator; the next call reads the new stream, since current_
        // is now set.
        p[0] = '\n';
        ++*used_;
        return 1;
      }
    }
    Error e;
    size_t got = current_->Read(p, n, &e);
    *used_ += static_cast<int64_t>(got);
    if (e) {
      // Any error ends the current stream, and only a non-EOF error marks it unread. Bytes got
      // before the error are still returned; with none, the loop moves on.
      unread = unread || !pdf::isEOF(e);
      current_.reset();
    }
    if (got > 0) {
      return got;
    }
  }
}

std::vector<pdf::Value> NormalAppearances(const pdf::Value& annot) {
  pdf::Value normal = annot.Key("AP").Key("N");
  std::vector<pdf::Value> forms;
  if (normal.Kind() == pdf::ValueKind::Stream) {
    forms.push_back(normal);
  } else if (normal.Kind() == pdf::ValueKind::Dict) {
    for (const std::string& state : normal.Keys().value_or(std::vector<std::string>{})) {
      forms.push_back(normal.Key(state));
    }
  }
  return forms;
}

bool ReadInlineImage(pdf::buffer& b, double* width, double* height) {
  double w = 0;
  double h = 0;
  double bits = 8;
  double components = 1;
  bool filtered = false;
  while (!b.eof) {
    pdf::Object t;
    try {
      t = b.readToken();
      if (const pdf::keyword* k = t.get<pdf::keyword>(); k != nullptr && k->s == "ID") {
        break;
      }
      const pdf::name* key = t.get<pdf::name>();
      if (key == nullptr) {
        continue;
      }
      std::vector<std::string> names;
      pdf::Object v = inlineValue(b, &names);
      if (const pdf::name* n = v.get<pdf::name>()) {
        names.push_back(n->s);
      }
      const std::string& k = key->s;
      if (k == "W" || k == "Width") {
        w = number(v);
      } else if (k == "H" || k == "Height") {
        h = number(v);
      } else if (k == "BPC" || k == "BitsPerComponent") {
        // BPC is clamped to 1..16.
        bits = std::clamp(number(v), 1.0, 16.0);
      } else if (k == "IM" || k == "ImageMask") {
        if (const bool* mask = v.get<bool>(); mask != nullptr && *mask) {
          bits = 1;
          components = 1;
        }
      } else if ((k == "CS" || k == "ColorSpace") && !names.empty()) {
        const std::string& cs = names[0];
        // E.g. /CS /RGB gives 3; indexed or other spaces count as 1.
        components = cs == "RGB" || cs == "DeviceRGB"     ? 3
                     : cs == "CMYK" || cs == "DeviceCMYK" ? 4
                                                          : 1;
      } else if (k == "F" || k == "Filter") {
        filtered = !names.empty();
      }
    } catch (const pdf::ParseError&) {
      return false;
    }
  }
  *width = w;
  *height = h;
  // The data: one white-space byte, the samples (whose length is known unless filtered), "EI".
  (void)b.readByte();
  if (!filtered) {
    // E.g. W 10, H 2, RGB, 8 bits: each row is ceil(10*3*8/8) = 30 bytes, so 60 are passed over.
    double bytes = h * std::ceil(w * components * bits / 8);
    for (double i = 0; i < bytes && !b.eof; ++i) {
      (void)b.readByte();
    }
  }
  uint8_t before = ' ';
  while (!b.eof) {
    uint8_t c = b.readByte();
    // "EI" counts only after white space and before white space, a delimiter or the end; the byte
    // after it is pushed back.
    if (c == 'E' && pdf::isSpace(before)) {
      uint8_t i = b.readByte();
      if (i == 'I') {
        uint8_t after = b.readByte();
        if (b.eof || pdf::isSpace(after) || pdf::isDelim(after)) {
          b.unreadByte();
          return true;
        }
      }
      // Pushes back the last byte read, so the scan goes on from it.
      b.unreadByte();
    }
    before = c;
  }
  // Reaching the end without "EI" still returns true.
  return true;
}

}  // namespace render
