// Reading the cross-reference data: classic tables, cross-reference streams, their /Prev
// chains and the /XRefStm streams of hybrid files.

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "pdf/checked.h"
#include "pdf/lex.h"
#include "pdf/reader.h"

namespace pdf {

namespace {

// Widths in a /W array above this many bytes are rejected.
constexpr int64_t kMaxFieldWidth = 32;

// Points into d's map, valid while d lives; the std::less<> comparator lets find take a
// string_view without building a string.
const Object* dictEntry(const dict& d, std::string_view key) {
  auto it = d.m.find(key);
  return it == d.m.end() ? nullptr : &it->second;
}

// A big-endian field of a cross-reference stream record. A width may reach kMaxFieldWidth
// bytes; a value that needs more than 64 bits is malformed.
uint64_t decodeInt(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) {
    // Tested before each shift: if any of the top eight bits are set, the shift would lose them.
    // Leading zero bytes keep v at 0, so wide fields still decode; e.g. 00 01 02 gives 0x0102, and
    // n = 0 gives 0.
    if (v > (std::numeric_limits<uint64_t>::max() >> 8))
      errorf("malformed PDF: xref stream field out of range");
    v = (v << 8) | p[i];
  }
  return v;
}

void growTo(std::vector<xref>& table, uint64_t index) {
  // Grows only, to index + 1 entries. Callers keep index below kMaxObjects, which bounds the
  // allocation.
  if (table.size() <= index)
    table.resize(index + 1);
}

Error readXrefTableData(buffer& b, std::vector<xref>& table) {
  // Reads subsections of "start count" headers, each followed by count three-token entries, until
  // the trailer keyword. That leaves the buffer at the trailer dictionary.
  for (;;) {
    Object tok = b.readToken();
    if (tok.isKeyword("trailer"))
      return Error();
    Object tok2 = b.readToken();
    const int64_t* start = tok.get<int64_t>();
    const int64_t* count = tok2.get<int64_t>();
    if (start == nullptr || count == nullptr)
      return Error("malformed xref table");
    // The count is compared against kMaxObjects - start so that start + count is never computed
    // and cannot overflow.
    if (*start < 0 || *count < 0 || *start > kMaxObjects || *count > kMaxObjects - *start) {
      return Error(fmt::format("xref subsection out of range: {} {}", *start, *count));
    }
    for (int64_t i = 0; i < *count; i++) {
      Object off = b.readToken();
      Object gen = b.readToken();
      Object alloc = b.readToken();
      const int64_t* o = off.get<int64_t>();
      const int64_t* g = gen.get<int64_t>();
      // Each entry is an offset, a generation and f or n. Free entries pass this check but change
      // no slot.
      if (o == nullptr || g == nullptr || !(alloc.isKeyword("f") || alloc.isKeyword("n"))) {
        return Error("malformed xref table");
      }
      // x is below start + count, so at most kMaxObjects.
      uint64_t x = static_cast<uint64_t>(*start + i);
      growTo(table, x);
      xref& e = table[x];
      // A slot taken by a newer section (also through a hybrid file's stream) stays.
      if (alloc.isKeyword("n") && e.offset == 0 && !e.inStream) {
        e.ptr = objptr{static_cast<uint32_t>(x), checkedCast<uint16_t>(*g, "xref generation")};
        e.offset = *o;
        e.inStream = false;
      }
    }
  }
}

// Fills `table` from the records of cross-reference stream `strm`. With `only_in_use` (the
// stream of a hybrid file) free records are skipped, so that older sections can still fill
// those slots.
Error readXrefStreamData(Reader* r, const Object& strm, std::vector<xref>& table, int64_t size,
                         bool only_in_use) {
  // Callers pass only objects already known to hold a stream.
  const stream& st = *strm.get<stream>();
  const dict& hdr = *st.hdr;
  std::vector<std::pair<Object, Object>> index;
  const Object* idx = dictEntry(hdr, "Index");
  const auto* idx_arr = idx != nullptr ? idx->get<std::shared_ptr<const array>>() : nullptr;
  // An absent or empty /Index means one subsection, 0 through size - 1. Pairs stay Objects here
  // and are type-checked below, one at a time.
  if (idx_arr != nullptr && !(*idx_arr)->empty()) {
    const array& a = **idx_arr;
    if (a.size() % 2 != 0)
      return Error(fmt::format("invalid Index array {}", objfmt(*idx)));
    for (size_t i = 0; i < a.size(); i += 2)
      index.emplace_back(a[i], a[i + 1]);
  } else {
    index.emplace_back(int64_t{0}, size);
  }
  const Object* w = dictEntry(hdr, "W");
  const auto* w_arr = w != nullptr ? w->get<std::shared_ptr<const array>>() : nullptr;
  if (w_arr == nullptr)
    return Error("xref stream missing W array");
  std::vector<int64_t> widths;
  for (const Object& o : **w_arr) {
    const int64_t* x = o.get<int64_t>();
    if (x == nullptr)
      return Error(fmt::format("invalid W array {}", objfmt(*w)));
    widths.push_back(*x);
  }
  // Only the first three widths are decoded, but all of them count toward the record length, so
  // extra fields are read and skipped.
  if (widths.size() < 3)
    return Error(fmt::format("invalid W array {}", objfmt(*w)));
  int64_t rec_len = 0;
  for (int64_t x : widths) {
    if (x < 0 || x > kMaxFieldWidth)
      return Error(fmt::format("invalid W array {}", objfmt(*w)));
    rec_len += x;
  }
  // With every width 0, a record would consume no data.
  if (rec_len == 0)
    return Error(fmt::format("invalid W array {}", objfmt(*w)));

  // Decodes the stream's filters; per Value::Reader this may throw ParseError.
  auto rd = Value(r, objptr{}, strm).Reader();
  std::vector<uint8_t> rec(static_cast<size_t>(rec_len));
  size_t w0 = static_cast<size_t>(widths[0]);
  size_t w1 = static_cast<size_t>(widths[1]);
  size_t w2 = static_cast<size_t>(widths[2]);
  // Records are read in sequence across all subsections in /Index order, so the k-th record
  // belongs to the k-th object listed.
  for (const auto& [fo, co] : index) {
    const int64_t* first = fo.get<int64_t>();
    const int64_t* count = co.get<int64_t>();
    if (first == nullptr || count == nullptr) {
      return Error(fmt::format("malformed Index pair {} {} {} {}", objfmt(fo), objfmt(co),
                               typeName(fo), typeName(co)));
    }
    if (*first < 0 || *count < 0 || *first > kMaxObjects || *count > kMaxObjects - *first) {
      return Error(fmt::format("xref stream Index pair out of range: {} {}", *first, *count));
    }
    for (int64_t i = 0; i < *count; i++) {
      Error err;
      // A short or failed read ends the whole stream as an error.
      readFull(*rd, rec.data(), rec.size(), &err);
      if (err)
        return Error(fmt::format("error reading xref stream: {}", err.Message()));
      // A zero first width makes every record type 1, and zero-width fields decode to 0. With W [1
      // 2 1], the record 01 00 0F 00 gives type 1, offset 15 and generation 0.
      uint64_t type = w0 == 0 ? 1 : decodeInt(rec.data(), w0);
      uint64_t f2 = decodeInt(rec.data() + w0, w1);
      uint64_t f3 = decodeInt(rec.data() + w0 + w1, w2);
      uint64_t x = static_cast<uint64_t>(*first + i);
      growTo(table, x);
      xref& e = table[x];
      // Sections are read newest first, so a slot already set keeps the newer entry.
      if (!e.ptr.isZero())
        continue;
      switch (type) {
        case 0:
          // A free record sets {0 65535} so older sections cannot fill the slot; a hybrid file's
          // stream leaves it zero.
          if (!only_in_use)
            e.ptr = objptr{0, 65535};
          break;
        case 1:
          e.ptr = objptr{static_cast<uint32_t>(x), checkedCast<uint16_t>(f3, "xref generation")};
          e.offset = checkedCast<int64_t>(f2, "xref offset");
          break;
        // f2 is the number of the object stream and f3 the object's index within it; offset holds
        // that index.
        case 2:
          e.ptr = objptr{static_cast<uint32_t>(x), 0};
          e.inStream = true;
          e.stream = objptr{checkedCast<uint32_t>(f2, "xref object stream number"), 0};
          e.offset = checkedCast<int64_t>(f3, "xref object stream index");
          break;
        // Unknown types leave the slot unset, so an older section may still fill it.
        default:
          break;
      }
    }
  }
  return Error();
}

// Reads the object at `offset` and checks that it is an object definition holding a stream.
// Returns the definition (or what was read instead) in `out`.
bool readStreamDef(ByteSource* f, int64_t offset, Object* out) {
  // Reads from offset to the end of the file; the buffer is given offset so its positions match
  // file offsets.
  auto src = newSectionReader(f, offset, toEnd(offset));
  buffer b(src.get(), offset);
  *out = b.readObject();
  const ObjDef* d = out->get<ObjDef>();
  // Also false when something other than a definition was read; out then holds that object for the
  // error message.
  return d != nullptr && d->obj->is<stream>();
}

}  // namespace

Error Reader::readXref(buffer& b) {
  // The offset of the newest section, put into seen so a /Prev chain that returns to it stops.
  int64_t start = b.readOffset();
  Object tok = b.readToken();
  if (tok.isKeyword("xref")) {
    // Classic table, newest section first.
    std::vector<xref> table;
    if (Error err = readXrefTableData(b, table))
      return Error("malformed PDF: " + err.Message());
    // readXrefTableData stopped after the trailer keyword, so the next object is the trailer
    // dictionary.
    Object trailer = b.readObject();
    const auto* td = trailer.get<std::shared_ptr<const dict>>();
    if (td == nullptr)
      return Error("malformed PDF: xref table not followed by trailer dictionary");
    // first is the newest trailer and becomes trailer_; last follows the /Prev chain.
    std::shared_ptr<const dict> first = *td;
    std::shared_ptr<const dict> last = first;
    std::unordered_set<int64_t> seen{start};
    std::unordered_set<int64_t> seen_stm;
    for (;;) {
      // A hybrid file keeps its compressed objects in the section's /XRefStm stream.
      if (const Object* stm = dictEntry(*last, "XRefStm"); stm != nullptr && !stm->isNull()) {
        const int64_t* off = stm->get<int64_t>();
        if (off == nullptr) {
          return Error(fmt::format("malformed PDF: xref XRefStm is not integer: {}", objfmt(*stm)));
        }
        // Each /XRefStm offset is read once. Its records fill only the slots that this and newer
        // tables left empty, and they are read before the older /Prev sections, so they take
        // precedence over those sections.
        if (seen_stm.insert(*off).second) {
          Object def;
          if (!readStreamDef(f_.get(), *off, &def)) {
            return Error(fmt::format("malformed PDF: XRefStm stream not found: {}", objfmt(def)));
          }
          // readStreamDef returned true, so def is a definition that holds a stream.
          Value v(this, objptr{}, *def.get<ObjDef>()->obj);
          if (v.Key("Type").Name() != "XRef") {
            return Error("malformed PDF: XRefStm stream does not have type XRef");
          }
          // Size sets the default /Index range for the stream's records.
          int64_t size = v.Key("Size").Int64();
          if (size < 0 || size > kMaxObjects) {
            return Error("malformed PDF: XRefStm stream Size out of range");
          }
          if (Error err = readXrefStreamData(this, v.data(), table, size, true)) {
            return Error("malformed PDF: reading XRefStm stream: " + err.Message());
          }
        }
      }
      const Object* prev = dictEntry(*last, "Prev");
      if (prev == nullptr || prev->isNull())
        break;
      const int64_t* off = prev->get<int64_t>();
      if (off == nullptr) {
        return Error(fmt::format("malformed PDF: xref Prev is not integer: {}", objfmt(*prev)));
      }
      // A chain that comes back to a section already read ends there.
      if (!seen.insert(*off).second)
        break;
      // Each /Prev section is read from its own offset with a fresh buffer.
      auto src = newSectionReader(f_.get(), *off, toEnd(*off));
      buffer pb(src.get(), *off);
      if (!pb.readToken().isKeyword("xref")) {
        return Error("malformed PDF: xref Prev does not point to xref");
      }
      if (Error err = readXrefTableData(pb, table)) {
        return Error("malformed PDF: " + err.Message());
      }
      Object t = pb.readObject();
      const auto* pd = t.get<std::shared_ptr<const dict>>();
      if (pd == nullptr) {
        return Error("malformed PDF: xref Prev table not followed by trailer dictionary");
      }
      // Only the older trailer is kept, to follow its /Prev and /XRefStm; trailer_ stays the
      // newest one.
      last = *pd;
    }
    const Object* size = dictEntry(*first, "Size");
    const int64_t* sz = size != nullptr ? size->get<int64_t>() : nullptr;
    if (sz == nullptr)
      return Error("malformed PDF: trailer missing /Size entry");
    if (*sz < 0)
      return Error(fmt::format("malformed PDF: trailer /Size out of range: {}", *sz));
    // The newest /Size drops slots past it; a shorter table is left as it is.
    if (static_cast<uint64_t>(*sz) < table.size())
      table.resize(static_cast<size_t>(*sz));
    xref_ = std::move(table);
    trailer_ = first;
    // A classic table is not an object, so there is no reference for its trailer.
    trailerptr_ = objptr{};
    return Error();
  }
  // Otherwise the section should begin "id gen obj" of a cross-reference stream.
  if (!tok.is<int64_t>()) {
    return Error(fmt::format("malformed PDF: cross-reference table not found: {}", objfmt(tok)));
  }
  // Pushing the integer back lets readObject parse the whole definition from its first token.
  b.unreadToken(std::move(tok));
  return readXrefStream(b, start);
}

Error Reader::readXrefStream(buffer& b, int64_t start) {
  Object def = b.readObject();
  const ObjDef* d = def.get<ObjDef>();
  if (d == nullptr) {
    return Error(fmt::format("malformed PDF: cross-reference table not found: {}", objfmt(def)));
  }
  if (!d->obj->is<stream>()) {
    return Error(fmt::format("malformed PDF: cross-reference table not found: {}", objfmt(def)));
  }
  const stream& st = *d->obj->get<stream>();
  // The trailer of a stream section is the stream's dictionary, so its reference is recorded.
  trailerptr_ = d->ptr;
  const Object* type = dictEntry(*st.hdr, "Type");
  const name* tn = type != nullptr ? type->get<name>() : nullptr;
  if (tn == nullptr || tn->s != "XRef") {
    return Error("malformed PDF: xref stream does not have type XRef");
  }
  const Object* size_obj = dictEntry(*st.hdr, "Size");
  const int64_t* size = size_obj != nullptr ? size_obj->get<int64_t>() : nullptr;
  if (size == nullptr)
    return Error("malformed PDF: xref stream missing Size");
  if (*size < 0 || *size > kMaxObjects) {
    return Error(fmt::format("malformed PDF: xref stream Size out of range: {}", *size));
  }
  // The table grows with the records read: /Size alone, a few bytes, would otherwise
  // allocate millions of entries the file does not hold.
  std::vector<xref> table;
  if (Error err = readXrefStreamData(this, *d->obj, table, *size, false)) {
    return Error("malformed PDF: " + err.Message());
  }
  std::unordered_set<int64_t> seen{start};
  // Copied, since each older definition read below replaces the one the next /Prev comes from.
  Object prev = dictEntry(*st.hdr, "Prev") != nullptr ? *dictEntry(*st.hdr, "Prev") : Object();
  while (!prev.isNull()) {
    const int64_t* off = prev.get<int64_t>();
    if (off == nullptr) {
      return Error(fmt::format("malformed PDF: xref Prev is not integer: {}", objfmt(prev)));
    }
    // A chain that returns to an offset already read ends there.
    if (!seen.insert(*off).second)
      break;
    Object pdef;
    if (!readStreamDef(f_.get(), *off, &pdef)) {
      return Error(fmt::format("malformed PDF: xref prev stream not found: {}", objfmt(pdef)));
    }
    const Object& pstrm = *pdef.get<ObjDef>()->obj;
    const stream& ps = *pstrm.get<stream>();
    const Object* np = dictEntry(*ps.hdr, "Prev");
    // The next link is read before the checks below, while pdef is still in scope.
    prev = np != nullptr ? *np : Object();
    Value v(this, objptr{}, pstrm);
    if (v.Key("Type").Name() != "XRef") {
      return Error("malformed PDF: xref prev stream does not have type XRef");
    }
    int64_t psize = v.Key("Size").Int64();
    // An older stream may not declare more objects than the newest one. Its own Size sets its
    // default /Index range.
    if (psize > *size)
      return Error("malformed PDF: xref prev stream larger than last stream");
    if (psize < 0)
      return Error("malformed PDF: xref prev stream Size out of range");
    if (Error err = readXrefStreamData(this, pstrm, table, psize, false)) {
      return Error("malformed PDF: reading xref prev stream: " + err.Message());
    }
  }
  // No truncation to /Size here: the table has one slot for each index up to the highest that any
  // section listed.
  xref_ = std::move(table);
  trailer_ = st.hdr;
  return Error();
}

}  // namespace pdf
