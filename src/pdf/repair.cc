// Rebuilding the cross-reference data of a damaged file, as viewers do: the file is scanned
// once for "N G obj" and "trailer"; the newest definition of each object wins, the trailer is
// merged from the trailers and cross-reference stream dictionaries found (newest first), and
// the objects of the object streams found fill the numbers no plain definition took. The scan
// reads the file in fixed windows, so memory grows with the number of objects, not the size.

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "pdf/lex.h"
#include "pdf/reader.h"

namespace pdf {

namespace {

constexpr size_t kScanWindow = size_t{1} << 16;
// White space backed over between the numbers and "obj": a damaged file may hold blank lines
// there, which a reader's lexer takes as white space like any other.
constexpr size_t kMaxScanSpace = 128;
// Bytes kept from the previous window: room for "4294967295 65535 obj" with that white space.
constexpr size_t kScanBack = 2 * kMaxScanSpace + 64;
// Trailer candidates parsed, newest first; a file holds one per update.
constexpr size_t kMaxTrailers = 256;
// Object streams whose headers are read while rebuilding.
constexpr size_t kMaxObjStms = 100000;
// Pairs of one object stream's header read by the scan.
constexpr int64_t kMaxScannedPairs = int64_t{1} << 20;

bool scanSpace(uint8_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool scanDelimOrSpace(uint8_t c) {
  return scanSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

bool isDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Moves `*j` back over at most `max` bytes that satisfy `pred`; returns how many.
size_t backOver(const std::vector<uint8_t>& win, size_t* j, bool (*pred)(uint8_t), size_t max) {
  size_t start = *j;
  while (*j > 0 && pred(win[*j - 1]) && start - *j < max)
    (*j)--;
  return start - *j;
}

struct ScanResult {
  std::vector<xref> table;
  std::vector<int64_t> trailers;  // offsets just after each "trailer" keyword, in file order
  std::vector<std::pair<int64_t, objptr>> xref_streams;  // (offset, object), in file order
  std::vector<objptr> obj_stms;
  std::vector<objptr> catalogs;
};

// Walks the file window by window. A keyword is examined once its whole context is in the
// window; the last kScanBack bytes of a window stay for the next one.
ScanResult scanFile(ByteSource* f, int64_t size) {
  ScanResult out;
  std::vector<uint8_t> win;
  int64_t win_start = 0;
  int64_t next = 0;  // first file position not yet examined as a keyword start
  int64_t pos = 0;
  int64_t last_obj_offset = -1;
  objptr last_obj;
  std::vector<uint8_t> chunk(kScanWindow);
  while (pos < size) {
    Error err;
    size_t want = static_cast<size_t>(std::min<int64_t>(kScanWindow, size - pos));
    size_t got = f->readAt(pos, chunk.data(), want, &err);
    if (got == 0)
      break;
    if (win.size() > kScanBack) {
      size_t drop = win.size() - kScanBack;
      win.erase(win.begin(), win.begin() + static_cast<std::ptrdiff_t>(drop));
      win_start += static_cast<int64_t>(drop);
    }
    win.insert(win.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    pos += static_cast<int64_t>(got);
    bool at_end = pos >= size || got < want;
    size_t n = win.size();
    // Keywords that start here still have their following bytes in this window.
    size_t limit = at_end ? n : n - 16;
    auto at = [&](size_t i) -> int { return i < n ? win[i] : -1; };
    auto ends_word = [&](size_t i) { return i >= n || scanDelimOrSpace(win[i]); };
    for (size_t i = static_cast<size_t>(next - win_start); i < limit; i++) {
      uint8_t c = win[i];
      if (c == 'o' && at(i + 1) == 'b' && at(i + 2) == 'j' && ends_word(i + 3)) {
        // Back over "N G " before "obj".
        size_t j = i;
        if (backOver(win, &j, scanSpace, kMaxScanSpace) == 0)
          continue;
        size_t gen_end = j;
        if (backOver(win, &j, isDigit, 6) == 0)
          continue;
        size_t gen_start = j;
        if (backOver(win, &j, scanSpace, kMaxScanSpace) == 0)
          continue;
        size_t num_end = j;
        if (backOver(win, &j, isDigit, 11) == 0)
          continue;
        size_t num_start = j;
        if (j > 0 && !scanDelimOrSpace(win[j - 1]))
          continue;
        if (j == 0 && win_start != 0)
          continue;
        int64_t num = 0;
        for (size_t k = num_start; k < num_end; k++)
          num = num * 10 + (win[k] - '0');
        int64_t gen = 0;
        for (size_t k = gen_start; k < gen_end; k++)
          gen = gen * 10 + (win[k] - '0');
        if (num <= 0 || num >= kMaxObjects || gen > 65535)
          continue;
        size_t id = static_cast<size_t>(num);
        if (out.table.size() <= id)
          out.table.resize(id + 1);
        xref& e = out.table[id];
        e.ptr = objptr{static_cast<uint32_t>(num), static_cast<uint16_t>(gen)};
        e.inStream = false;
        e.stream = objptr{};
        e.offset = win_start + static_cast<int64_t>(num_start);
        last_obj_offset = e.offset;
        last_obj = e.ptr;
      } else if (c == 't' && i + 7 <= n && std::memcmp(&win[i], "trailer", 7) == 0 &&
                 ends_word(i + 7) && (i > 0 ? scanDelimOrSpace(win[i - 1]) : win_start == 0)) {
        out.trailers.push_back(win_start + static_cast<int64_t>(i) + 7);
      } else if (c == '/' && last_obj_offset >= 0) {
        // Marks of the object defined last: the kinds a rebuild has to look into.
        if (i + 7 <= n && std::memcmp(&win[i], "/ObjStm", 7) == 0 && ends_word(i + 7)) {
          out.obj_stms.push_back(last_obj);
        } else if (i + 5 <= n && std::memcmp(&win[i], "/XRef", 5) == 0 && ends_word(i + 5)) {
          out.xref_streams.emplace_back(last_obj_offset, last_obj);
        } else if (i + 8 <= n && std::memcmp(&win[i], "/Catalog", 8) == 0 && ends_word(i + 8)) {
          out.catalogs.push_back(last_obj);
        }
      }
    }
    next = win_start + static_cast<int64_t>(limit);
    if (at_end)
      break;
  }
  return out;
}

}  // namespace

bool Reader::scanObjects() {
  repair_tried_ = true;
  ScanResult scan = scanFile(f_.get(), end_);
  if (scan.table.empty())
    return false;
  xref_ = std::move(scan.table);
  objects_.clear();
  streams_.clear();
  stream_order_.clear();
  stream_bytes_ = 0;

  // Trailer candidates, newest first: "trailer" dictionaries and cross-reference streams.
  std::vector<std::pair<int64_t, int64_t>> cands;  // (offset, -1 or index into xref_streams)
  for (int64_t off : scan.trailers)
    cands.emplace_back(off, -1);
  for (size_t i = 0; i < scan.xref_streams.size(); i++)
    cands.emplace_back(scan.xref_streams[i].first, static_cast<int64_t>(i));
  std::sort(cands.begin(), cands.end(), std::greater<>());
  auto merged = std::make_shared<dict>();
  size_t tried = 0;
  for (const auto& [off, xi] : cands) {
    if (tried++ >= kMaxTrailers)
      break;
    std::shared_ptr<const dict> d;
    try {
      auto src = newSectionReader(f_.get(), off, toEnd(off));
      buffer b(src.get(), off);
      Object o = b.readObject();
      if (xi >= 0) {
        const ObjDef* def = o.get<ObjDef>();
        if (def != nullptr && def->obj->is<stream>())
          d = def->obj->get<stream>()->hdr;
      } else if (const auto* td = o.get<std::shared_ptr<const dict>>()) {
        d = *td;
      }
    } catch (const ParseError&) {
      continue;
    }
    if (!d)
      continue;
    for (const char* k : {"Root", "Info", "ID", "Encrypt"}) {
      auto it = d->m.find(k);
      if (it != d->m.end() && !it->second.isNull() && merged->m.find(k) == merged->m.end())
        merged->m.insert_or_assign(k, it->second);
    }
  }
  merged->m.insert_or_assign("Size", static_cast<int64_t>(xref_.size()));
  trailer_ = std::move(merged);
  trailerptr_ = objptr{};
  scan_obj_stms_ = std::move(scan.obj_stms);
  scan_catalogs_ = std::move(scan.catalogs);
  return true;
}

bool Reader::scanObjectStreams() {
  std::vector<objptr> stms = std::move(scan_obj_stms_);
  scan_obj_stms_.clear();
  if (stms.size() > kMaxObjStms)
    stms.resize(kMaxObjStms);
  // Plain definitions found by the scan keep their numbers.
  std::vector<bool> plain(xref_.size());
  for (size_t i = 0; i < xref_.size(); i++)
    plain[i] = !xref_[i].ptr.isZero();
  // A forged header may claim far more pairs than any writer puts in one stream: the scan
  // reads no further than real streams could reach, in each and in all together.
  int64_t pairs_left = kMaxObjects;
  for (objptr sp : stms) {
    try {
      Value s = resolve(objptr{}, sp);
      if (s.Kind() != ValueKind::Stream || s.Key("Type").Name() != "ObjStm")
        continue;
      int64_t n = std::min({s.Key("N").Int64(), kMaxScannedPairs, pairs_left});
      pairs_left -= std::max<int64_t>(n, 0);
      StreamData sd = objectStreamData(s);
      auto src = streamSource(s, sd);
      buffer b(src.get(), 0);
      b.allowEOF = true;
      for (int64_t i = 0; i < n && !b.eof; i++) {
        Object t1 = b.readToken();
        Object t2 = b.readToken();
        const int64_t* num = t1.get<int64_t>();
        if (num == nullptr || !t2.is<int64_t>() || *num <= 0 || *num >= kMaxObjects)
          continue;
        size_t id = static_cast<size_t>(*num);
        if (id < plain.size() && plain[id])
          continue;
        if (xref_.size() <= id)
          xref_.resize(id + 1);
        xref& e = xref_[id];
        e.ptr = objptr{static_cast<uint32_t>(id), 0};
        e.inStream = true;
        e.stream = sp;
        e.offset = i;
      }
    } catch (const ParseError&) {
    }
  }
  objects_.clear();
  auto merged = std::make_shared<dict>(*trailer_);
  merged->m.insert_or_assign("Size", static_cast<int64_t>(xref_.size()));
  trailer_ = merged;

  // The catalog: the trailer's, else the newest object that calls itself one.
  auto is_catalog = [](const Value& v) {
    try {
      return v.Kind() == ValueKind::Dict && v.Key("Type").Name() == "Catalog";
    } catch (const ParseError&) {
      return false;
    }
  };
  if (is_catalog(Trailer().Key("Root")))
    return true;
  for (auto it = scan_catalogs_.rbegin(); it != scan_catalogs_.rend(); ++it) {
    Value v;
    try {
      v = resolve(objptr{}, *it);
    } catch (const ParseError&) {
      continue;
    }
    if (is_catalog(v)) {
      merged = std::make_shared<dict>(*trailer_);
      merged->m.insert_or_assign("Root", *it);
      trailer_ = merged;
      return true;
    }
  }
  try {
    return Trailer().Key("Root").Kind() == ValueKind::Dict;
  } catch (const ParseError&) {
    return false;
  }
}

bool Reader::rebuild(const std::string& why) {
  auto table = xref_;
  auto trailer = trailer_;
  objptr trailerptr = trailerptr_;
  bool ok = scanObjects();
  // Object streams of an encrypted file wait for its key.
  bool key_pending = ok && key_.empty() && !Trailer().Key("Encrypt").IsNull();
  if (ok && !key_pending)
    ok = scanObjectStreams();
  if (!ok) {
    xref_ = std::move(table);
    trailer_ = std::move(trailer);
    trailerptr_ = trailerptr;
    objects_.clear();
    return false;
  }
  obj_stms_pending_ = key_pending;
  repaired_ = why;
  return true;
}

}  // namespace pdf
