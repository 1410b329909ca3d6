/*
 * Assembles PDF test files in memory: Obj, Stream and ObjStm store each object's finished text in
 * objs_ keyed by number, Raw collects loose bytes, and compressed_ records which numbers are
 * listed as object-stream members. Body writes the header, then the objects in ascending number
 * order, then the raw bytes. Build and BuildXrefStream append cross-reference data whose offsets
 * assume exactly that order, and Offset walks the same order. Storing an id a second time replaces
 * the earlier object.
 */
#include "support/pdf_builder.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <zlib.h>

namespace testing_pdf {

PdfBuilder& PdfBuilder::Obj(int id, const std::string& body, int gen) {
  objs_[id] = Entry{gen, fmt::format("{} {} obj\n{}\nendobj\n", id, gen, body)};
  return *this;
}

PdfBuilder& PdfBuilder::Stream(int id, const std::string& dict_entries, const std::string& data) {
  // /Length counts only `data`; the newline before "endstream" is not counted, so data "abc" gives
  // /Length 3.
  objs_[id] = Entry{0, fmt::format("{} 0 obj\n<<{} /Length {}>>\nstream\n{}\nendstream\nendobj\n",
                                   id, dict_entries, data.size(), data)};
  return *this;
}

PdfBuilder& PdfBuilder::Raw(const std::string& text) {
  raw_ += text;
  return *this;
}

PdfBuilder& PdfBuilder::ObjStm(int id, const std::vector<std::pair<int, std::string>>& members) {
  std::string head;
  std::string body;
  for (size_t i = 0; i < members.size(); ++i) {
    // Each member offset is relative to the start of `body`. Members {(5,"<<>>"),(6,"1")} give
    // head "5 0 6 5 \n" (9 bytes, so /First 9) and body "<<>>\n1\n".
    head += fmt::format("{} {} ", members[i].first, body.size());
    body += members[i].second + "\n";
    // The member's position in the list becomes its index. A later ObjStm or InStream for the same
    // number overwrites it.
    compressed_[members[i].first] = {id, static_cast<int>(i)};
  }
  head += "\n";
  return Stream(id, fmt::format("/Type /ObjStm /N {} /First {}", members.size(), head.size()),
                head + body);
}

PdfBuilder& PdfBuilder::InStream(int id, int stream_id, int index) {
  compressed_[id] = {stream_id, index};
  return *this;
}

std::string PdfBuilder::Body() const {
  std::string out = header_;
  for (const auto& [id, e] : objs_)
    out += e.text;
  return out + raw_;
}

// Scans in the same ascending order Body writes, summing text sizes. Throws for a number that is
// only in compressed_ or only in the raw bytes.
size_t PdfBuilder::Offset(int id) const {
  size_t off = header_.size();
  for (const auto& [i, e] : objs_) {
    if (i == id)
      return off;
    off += e.text.size();
  }
  throw std::runtime_error("no such object");
}

std::string PdfBuilder::Build(const std::string& trailer_entries) const {
  std::string out = Body();
  size_t xref = out.size();
  // One entry per number up to the highest object, with gaps listed as free. An empty builder
  // still gets entry 0.
  int size = objs_.empty() ? 1 : objs_.rbegin()->first + 1;
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
  // Offsets in one pass over the objects in order, so that big test files build quickly.
  size_t off = header_.size();
  auto it = objs_.begin();
  // Objects numbered below 1 get no entry, because entry 0 is always the free head, but their
  // bytes still advance the offset.
  for (; it != objs_.end() && it->first < 1; ++it)
    off += it->second.text.size();
  for (int id = 1; id < size; id++) {
    if (it == objs_.end() || it->first != id) {
      out += "0000000000 65535 f \n";
    } else {
      // A 10-digit offset and a 5-digit generation make each line exactly 20 bytes, like the free
      // lines.
      out += fmt::format("{:010} {:05} n \n", off, it->second.gen);
      off += it->second.text.size();
      ++it;
    }
  }
  std::string entries = trailer_entries;
  // The test here is for the text "/Size" anywhere in the caller's entries, so it also matches
  // when that text appears inside another value.
  if (entries.find("/Size") == std::string::npos)
    entries += fmt::format(" /Size {}", size);
  // startxref points at the "xref" keyword, which starts right after Body.
  out += fmt::format("trailer\n<<{}>>\nstartxref\n{}\n%%EOF\n", entries, xref);
  return out;
}

std::string PdfBuilder::BuildXrefStream(int xref_id, const std::string& trailer_entries) const {
  std::string out = Body();
  size_t xref = out.size();
  // The stream object is not in objs_, so its own number and the highest compressed member also
  // raise /Size.
  int size = std::max({xref_id, objs_.empty() ? 0 : objs_.rbegin()->first,
                       compressed_.empty() ? 0 : compressed_.rbegin()->first}) +
             1;
  std::string data;
  // Each record is 7 bytes to match /W [1 4 2]: type, a 4-byte big-endian field 2 and a 2-byte
  // field 3. Only the low 32 bits of f2 are kept. For example, rec(1, 300, 0) gives 01 00 00 01 2C
  // 00 00.
  auto rec = [&data](int type, uint64_t f2, int f3) {
    data += static_cast<char>(type);
    for (int s = 24; s >= 0; s -= 8)
      data += static_cast<char>((f2 >> s) & 0xFF);
    data += static_cast<char>((f3 >> 8) & 0xFF);
    data += static_cast<char>(f3 & 0xFF);
  };
  for (int id = 0; id < size; id++) {
    auto it = objs_.find(id);
    // Precedence runs in this order: the stream itself, which is written at `xref`, then a
    // compressed claim (even over a stored object), then free, then a stored object's offset.
    if (id == xref_id) {
      rec(1, xref, 0);
    } else if (auto c = compressed_.find(id); c != compressed_.end()) {
      rec(2, static_cast<uint64_t>(c->second.first), c->second.second);
    } else if (it == objs_.end()) {
      rec(0, 0, id == 0 ? 65535 : 0);
    } else {
      rec(1, Offset(id), it->second.gen);
    }
  }
  // The caller's entries follow /Length directly, so they need their own leading blank. Unlike
  // Build, nothing here checks them for /Size. The data is written raw with no /Filter.
  out += fmt::format("{} 0 obj\n<</Type /XRef /Size {} /W [1 4 2] /Length {}{}>>\nstream\n",
                     xref_id, size, data.size(), trailer_entries);
  out += data;
  out += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref);
  return out;
}

std::string Deflate(const std::string& data) {
  // compressBound gives the worst-case output size. compress lowers `len` to the real length,
  // which the resize then trims to.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &len,
               reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  out.resize(len);
  return out;
}

}  // namespace testing_pdf
