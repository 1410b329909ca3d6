#include "pdf/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "pdf/checked.h"
#include "pdf/crypt.h"
#include "pdf/lex.h"

namespace pdf {

namespace {

// Decoded object streams kept in memory at once, in bytes; older ones are dropped first.
constexpr size_t kStreamCacheBytes = 24u << 20;
// A single object stream larger than this is not kept; it is decoded again for each lookup.
constexpr size_t kStreamCacheOne = 8u << 20;
// Resolutions nested inside one another (object streams held in object streams, lengths
// stored in object streams) deeper than this are reported as malformed.
constexpr int kMaxResolveDepth = 64;

uint64_t ptrKey(objptr p) {
  return (uint64_t{p.id} << 16) | p.gen;
}

// The position of the last occurrence of `s` in `buf` that stands on a line of its own, or -1.
int64_t findLastLine(std::string_view buf, std::string_view s) {
  size_t max = buf.size();
  for (;;) {
    if (max < s.size())
      return -1;
    size_t i = buf.substr(0, max).rfind(s);
    if (i == std::string_view::npos || i == 0 || i + s.size() >= buf.size())
      return -1;
    auto eol = [](char c) { return c == '\r' || c == '\n'; };
    if (eol(buf[i - 1]) && eol(buf[i + s.size()]))
      return static_cast<int64_t>(i);
    max = i;
  }
}

struct DepthGuard {
  explicit DepthGuard(int& d) : depth(d) {
    if (++depth > kMaxResolveDepth) {
      depth--;
      errorf("malformed PDF: references nested too deeply");
    }
  }
  ~DepthGuard() { depth--; }
  int& depth;
};

thread_local int resolve_depth = 0;

}  // namespace

Reader::Reader(std::unique_ptr<ByteSource> f, int64_t end) : f_(std::move(f)), end_(end) {}

Reader::~Reader() = default;

Value Reader::Trailer() {
  if (!trailer_)
    return Value(this, trailerptr_, Object());
  return Value(this, trailerptr_, Object(trailer_));
}

Value Reader::resolve(objptr parent, const Object& x) {
  const objptr* pp = x.get<objptr>();
  if (pp == nullptr) {
    if (x.v.index() > 8)
      errorf("unexpected value type {} in resolve", typeName(x));
    return Value(this, parent, x);
  }
  objptr p = *pp;
  if (p.id >= xref_.size())
    return Value();
  const xref e = xref_[p.id];
  if (e.ptr != p || (!e.inStream && e.offset == 0))
    return Value();
  uint64_t k = ptrKey(p);
  if (auto it = objects_.find(k); it != objects_.end())
    return Value(this, p, it->second);

  DepthGuard guard(resolve_depth);
  Object obj;
  if (e.inStream) {
    try {
      obj = objectFromStream(parent, p, e);
    } catch (const ParseError& err) {
      // An entry that points into something other than an object stream, or a stream found
      // inside one: the table is rebuilt once, as for an offset that misses.
      if (repair_tried_ || !rebuild(err.what()) || p.id >= xref_.size() || xref_[p.id].ptr != p)
        throw;
      return resolve(parent, x);
    }
  } else {
    try {
      obj = loadObject(p, e);
    } catch (const ParseError& err) {
      // An offset that misses its object: the table is rebuilt once, and the object read from
      // where the scan found it.
      if (repair_tried_ || !rebuild(err.what()) || p.id >= xref_.size() || xref_[p.id].ptr != p)
        throw;
      return resolve(parent, x);
    }
  }
  if (obj.v.index() > 8)
    errorf("unexpected value type {} in resolve", typeName(obj));
  auto [it, inserted] = objects_.emplace(k, std::move(obj));
  return Value(this, p, it->second);
}

Object Reader::loadObject(objptr p, const xref& e) {
  auto src = newSectionReader(f_.get(), e.offset, toEnd(e.offset));
  buffer b(src.get(), e.offset);
  b.key = key_;
  b.crypt = str_method_;
  Object def = b.readObject();
  const ObjDef* d = def.get<ObjDef>();
  if (d == nullptr)
    errorf("loading {}: found {} instead of objdef", ptrText(p), typeName(def));
  if (d->ptr != p)
    errorf("loading {}: found {}", ptrText(p), ptrText(d->ptr));
  return *d->obj;
}

Reader::StreamData Reader::objectStreamData(const Value& s) {
  const stream* st = s.data().get<stream>();
  uint64_t k = static_cast<uint64_t>(st->offset);
  if (auto it = streams_.find(k); it != streams_.end())
    return it->second;
  StreamData sd;
  auto rd = s.Reader();
  Error err;
  bool truncated = false;
  std::string data = readAll(*rd, kStreamCacheOne, &err, &truncated);
  if (truncated) {
    sd.too_big = true;
  } else {
    sd.data = std::make_shared<const std::string>(std::move(data));
    sd.err = err ? err : eofError();
    stream_bytes_ += sd.data->size();
  }
  while (stream_bytes_ > kStreamCacheBytes && !stream_order_.empty()) {
    auto old = streams_.find(stream_order_.front());
    stream_order_.pop_front();
    if (old != streams_.end()) {
      if (old->second.data)
        stream_bytes_ -= old->second.data->size();
      streams_.erase(old);
    }
  }
  stream_order_.push_back(k);
  streams_.insert_or_assign(k, sd);
  return sd;
}

std::unique_ptr<ReadCloser> Reader::streamSource(const Value& s, const StreamData& sd, int64_t from,
                                                 int64_t* start) {
  if (start != nullptr)
    *start = 0;
  if (sd.too_big)
    return s.Reader();
  size_t skip = std::min(static_cast<size_t>(std::max<int64_t>(from, 0)), sd.data->size());
  if (start != nullptr)
    *start = static_cast<int64_t>(skip);
  return newReplayReader(sd.data, sd.err, skip);
}

namespace {

// Reads the (object number, offset) pairs at the head of an object stream and keeps the
// first offset of each object number below `size` (the others cannot be looked up). After the
// end of the data every further pair reads as (0, 0), so reading stops there. A header cannot
// name more objects than the cross-reference table holds, so at most that many pairs are read.
void readPairs(buffer& b, int64_t n, size_t size, std::unordered_map<uint32_t, int64_t>* offsets,
               bool* zero_tail) {
  *zero_tail = false;
  n = std::min<int64_t>(n, static_cast<int64_t>(size));
  for (int64_t i = 0; i < n; i++) {
    if (b.eof) {
      *zero_tail = true;
      return;
    }
    Object t1 = b.readToken();
    Object t2 = b.readToken();
    const int64_t* a = t1.get<int64_t>();
    const int64_t* o = t2.get<int64_t>();
    int64_t id = a != nullptr ? *a : 0;
    if (id >= 0 && static_cast<uint64_t>(id) < size)
      offsets->emplace(static_cast<uint32_t>(id), o != nullptr ? *o : 0);
  }
}

}  // namespace

// A stream too big to keep would be inflated again from its start for every object read from
// it. Instead its objects that the cross-reference table places in it are read in one pass, in
// the order of their offsets, into the object cache.
void Reader::parseWholeStream(const Value& s, const StreamData& sd, int64_t first) {
  std::vector<std::pair<int64_t, objptr>> wanted;
  for (const auto& [id, off] : *sd.offsets) {
    const xref& e = xref_[id];
    if (e.inStream && e.stream == s.ptr() && e.ptr.id == id && !objects_.contains(ptrKey(e.ptr)))
      wanted.emplace_back(addSaturated(first, off), e.ptr);
  }
  std::sort(wanted.begin(), wanted.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  auto src = s.Reader();
  buffer b(src.get(), 0);
  b.allowEOF = true;
  b.allowStream = false;
  for (const auto& [target, ptr] : wanted) {
    // An object that starts before the window the buffer still holds (it overlaps the one
    // before) raises here and is left to a lookup of its own.
    try {
      b.seekForward(target);
      Object obj = b.readObject();
      if (obj.v.index() <= 8)
        objects_.emplace(ptrKey(ptr), std::move(obj));
    } catch (const ParseError&) {
      // Met again, and raised, when that object is looked up.
    }
  }
}

Object Reader::objectFromStream(objptr parent, objptr p, const xref& e) {
  Value s = resolve(parent, e.stream);
  std::unordered_set<int64_t> seen;
  for (;;) {
    if (s.Kind() != ValueKind::Stream)
      errorf("not a stream");
    if (s.Key("Type").Name() == "XRef") {
      errorf("malformed PDF: object {} is said to lie in {}, a cross-reference stream", ptrText(p),
             ptrText(s.ptr()));
    }
    if (s.Key("Type").Name() != "ObjStm")
      errorf("not an object stream");
    int64_t n = s.Key("N").Int64();
    int64_t first = s.Key("First").Int64();
    if (first == 0)
      errorf("missing First");
    StreamData sd = objectStreamData(s);
    auto cached = [&] {
      return streams_.find(static_cast<uint64_t>(s.data().get<stream>()->offset));
    };
    if (!sd.offsets) {
      auto src = streamSource(s, sd);
      buffer b(src.get(), 0);
      b.allowEOF = true;
      auto offsets = std::make_shared<std::unordered_map<uint32_t, int64_t>>();
      readPairs(b, n, xref_.size(), offsets.get(), &sd.zero_tail);
      sd.offsets = std::move(offsets);
      if (auto it = cached(); it != streams_.end())
        it->second = sd;
    }
    if (sd.too_big && !sd.parsed_all) {
      sd.parsed_all = true;
      if (auto it = cached(); it != streams_.end())
        it->second.parsed_all = true;
      parseWholeStream(s, sd, first);
      if (auto it = objects_.find(ptrKey(p)); it != objects_.end() && e.stream == s.ptr())
        return it->second;
    }
    const int64_t* hit = nullptr;
    const int64_t zero = 0;
    if (auto it = sd.offsets->find(p.id); it != sd.offsets->end())
      hit = &it->second;
    if (hit == nullptr && sd.zero_tail && p.id == 0)
      hit = &zero;
    if (hit != nullptr) {
      int64_t target = checkedAdd(first, *hit, "object offset");
      // Read from the object on: reading the stream from its start each time made a stream of
      // n objects cost n squared.
      int64_t start = 0;
      auto src = streamSource(s, sd, target, &start);
      buffer b(src.get(), start);
      b.allowEOF = true;
      b.seekForward(target);
      b.allowStream = false;
      Object obj = b.readObject();
      // A stream cannot lie in an object stream (its data would have no place in the file): a
      // cross-reference stream written there is refused rather than read from wrong offsets.
      Object after;
      try {
        after = b.readToken();
      } catch (const ParseError&) {
      }
      if (after.isKeyword("stream"))
        errorf("malformed PDF: object {} in object stream {} is a stream", ptrText(p),
               ptrText(s.ptr()));
      return obj;
    }
    seen.insert(s.data().get<stream>()->offset);
    s = s.Key("Extends");
    if (s.Kind() != ValueKind::Stream || seen.count(s.data().get<stream>()->offset) != 0) {
      errorf("cannot find object in stream");
    }
  }
}

Error NewReader(std::unique_ptr<ByteSource> f, int64_t size, std::unique_ptr<Reader>* out) {
  return NewReaderEncrypted(std::move(f), size, nullptr, out);
}

namespace {

bool headerSpace(uint8_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The position of "%PDF-1.x" or "%PDF-2.x" followed by white space within the first 1024
// bytes; else of a bare "%PDF-" there (a version that is no version, no line end); else -1.
int64_t findHeader(ByteSource* f) {
  constexpr size_t kSpan = 1024;
  uint8_t head[kSpan + 8] = {};
  Error ignored;
  size_t got = f->readAt(0, head, sizeof head, &ignored);
  int64_t loose = -1;
  for (size_t i = 0; i < kSpan && i + 5 <= got; i++) {
    const uint8_t* h = head + i;
    if (std::memcmp(h, "%PDF-", 5) != 0)
      continue;
    if (i + 9 <= got && (h[5] == '1' || h[5] == '2') && h[6] == '.' && h[7] >= '0' && h[7] <= '9' &&
        headerSpace(h[8])) {
      return static_cast<int64_t>(i);
    }
    if (loose < 0)
      loose = static_cast<int64_t>(i);
  }
  return loose;
}

}  // namespace

Error Reader::readXrefAtEnd() {
  try {
    std::string tail(100, '\0');
    {
      Error ignored;
      if (end_ >= 100) {
        std::string tmp(100, '\0');
        size_t got = f_->readAt(end_ - 100, reinterpret_cast<uint8_t*>(tmp.data()), 100, &ignored);
        if (got == 100)
          tail = tmp;
      }
    }
    while (!tail.empty() && (tail.back() == '\r' || tail.back() == '\n' || tail.back() == '\t' ||
                             tail.back() == ' ')) {
      tail.pop_back();
    }
    if (tail.size() < 5 || tail.compare(tail.size() - 5, 5, "%%EOF") != 0) {
      return Error("not a PDF file: missing %%EOF");
    }
    int64_t i = findLastLine(tail, "startxref");
    if (i < 0)
      return Error("malformed PDF file: missing final startxref");
    int64_t at = end_ - 100 + i;
    auto src = newSectionReader(f_.get(), at, toEnd(at));
    buffer b(src.get(), at);
    if (!b.readToken().isKeyword("startxref")) {
      return Error("malformed PDF file: missing startxref");
    }
    Object t = b.readToken();
    const int64_t* off = t.get<int64_t>();
    if (off == nullptr)
      return Error("malformed PDF file: startxref not followed by integer");
    auto xsrc = newSectionReader(f_.get(), *off, toEnd(*off));
    buffer xb(xsrc.get(), *off);
    return readXref(xb);
  } catch (const ParseError& e) {
    return Error(e.what());
  }
}

Error NewReaderEncrypted(std::unique_ptr<ByteSource> f, int64_t size, const PasswordSource& pw,
                         std::unique_ptr<Reader>* out) {
  out->reset();
  try {
    // Junk before the header is skipped; offsets in the file count from the header. A file
    // without one is read as other readers do, from its first byte, and is taken for a PDF
    // only when its objects can be found.
    int64_t base = findHeader(f.get());
    const bool headerless = base < 0;
    if (base > 0) {
      f = newShiftedSource(std::move(f), base);
      size -= base;
    }
    auto r = std::make_unique<Reader>(std::move(f), size);
    if (Error err = r->readXrefAtEnd()) {
      if (!r->rebuild(err.Message()))
        return headerless ? Error("not a PDF file: invalid header") : err;
    }
    if (r->trailer_) {
      auto it = r->trailer_->m.find("Encrypt");
      if (it != r->trailer_->m.end() && !it->second.isNull()) {
        Error err = r->initEncrypt("");
        if (err) {
          if (!pw || err.Code() != ErrorCode::kInvalidPassword)
            return err;
          bool ok = false;
          for (std::string p = pw(); !p.empty(); p = pw()) {
            if (!r->initEncrypt(p)) {
              ok = true;
              break;
            }
          }
          if (!ok)
            return err;
        }
        // Objects read while the key was unknown are not kept.
        r->objects_.clear();
        r->streams_.clear();
        r->stream_order_.clear();
        r->stream_bytes_ = 0;
      }
    }
    if (r->obj_stms_pending_) {
      r->obj_stms_pending_ = false;
      if (!r->scanObjectStreams())
        return Error(r->repaired_);
    }
    // A table that does not lead to the catalog is rebuilt; when the scan finds none either,
    // the table stays as read.
    if (!r->repair_tried_) {
      bool root = false;
      try {
        root = r->Trailer().Key("Root").Kind() == ValueKind::Dict;
      } catch (const ParseError&) {
      }
      if (!root && !r->repair_tried_)
        r->rebuild("the catalog is not where the cross-reference data says");
      if (r->obj_stms_pending_) {
        r->obj_stms_pending_ = false;
        (void)r->scanObjectStreams();
      }
    }
    *out = std::move(r);
    return Error();
  } catch (const ParseError& e) {
    return Error(e.what());
  } catch (const std::bad_alloc&) {
    return Error("malformed PDF: out of memory");
  }
}

Error Open(const std::string& path, std::unique_ptr<Reader>* out) {
  out->reset();
  Error err;
  auto f = std::make_unique<FileSource>(path, &err);
  if (err)
    return err;
  int64_t size = f->size(&err);
  if (err)
    return err;
  return NewReader(std::move(f), size, out);
}

}  // namespace pdf
