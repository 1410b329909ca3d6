#include "pdf/filters.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "pdf/ascii85.h"
#include "pdf/crypt.h"
#include "pdf/error.h"
#include "pdf/reader.h"

namespace pdf {

namespace {

// Rows of a PNG predictor wider than this are rejected.
constexpr int64_t kMaxColumns = int64_t{1} << 20;
// Filter arrays longer than this are rejected.
constexpr int64_t kMaxFilters = 32;

class errorReadCloser : public ReadCloser {
 public:
  explicit errorReadCloser(Error err) : err_(std::move(err)) {}
  size_t Read(uint8_t*, size_t, Error* err) override {
    *err = err_;
    return 0;
  }
  Error Close() override { return err_; }

 private:
  Error err_;
};

class flateReader : public ReadCloser {
 public:
  explicit flateReader(std::unique_ptr<ReadCloser> rd) : rd_(std::move(rd)) {
    uint8_t hdr[2];
    Error err;
    size_t got = readFull(*rd_, hdr, 2, &err);
    if (got < 2)
      errorf("zlib: {}", err ? err.Message() : std::string(kUnexpectedEOF));
    unsigned cmf = hdr[0];
    unsigned flg = hdr[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) {
      errorf("zlib: invalid header");
    }
    if ((flg & 0x20) != 0)
      errorf("zlib: invalid dictionary");
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit(&z_) != Z_OK)
      errorf("zlib: cannot start inflater");
    live_ = true;
    in_.resize(16384);
    in_[0] = hdr[0];
    in_[1] = hdr[1];
    z_.next_in = in_.data();
    z_.avail_in = 2;
  }
  ~flateReader() override {
    if (live_)
      inflateEnd(&z_);
  }
  flateReader(const flateReader&) = delete;
  flateReader& operator=(const flateReader&) = delete;

  size_t Read(uint8_t* p, size_t n, Error* err) override {
    if (n == 0)
      return 0;
    if (err_) {
      *err = err_;
      return 0;
    }
    z_.next_out = p;
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    for (;;) {
      if (z_.avail_in == 0 && !inEOF_) {
        Error e;
        size_t got = rd_->Read(in_.data(), in_.size(), &e);
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(got);
        if (e) {
          if (!isEOF(e))
            upErr_ = e;
          inEOF_ = true;
        } else if (got == 0) {
          inEOF_ = true;
        }
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = static_cast<size_t>(z_.next_out - p);
      if (rc == Z_STREAM_END) {
        err_ = Error(std::string(kEOF));
        if (produced == 0)
          *err = err_;
        return produced;
      }
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) {
        err_ = Error(std::string("zlib: ") + (z_.msg != nullptr ? z_.msg : "invalid data"));
        if (produced == 0)
          *err = err_;
        return produced;
      }
      if (produced > 0)
        return produced;
      if (z_.avail_in == 0 && inEOF_) {
        err_ = upErr_ ? upErr_ : Error(std::string(kUnexpectedEOF));
        *err = err_;
        return 0;
      }
    }
  }

 private:
  std::unique_ptr<ReadCloser> rd_;
  z_stream z_;
  bool live_ = false;
  std::vector<uint8_t> in_;
  bool inEOF_ = false;
  Error upErr_;
  Error err_;
};

class pngUpReader : public ReadCloser {
 public:
  pngUpReader(std::unique_ptr<ReadCloser> rd, size_t columns)
      : r_(std::move(rd)), hist_(columns + 1), tmp_(columns + 1) {}

  size_t Read(uint8_t* b, size_t n, Error* err) override {
    size_t count = 0;
    while (count < n) {
      if (pendPos_ < hist_.size() && pendPos_ > 0) {
        size_t k = std::min(n - count, hist_.size() - pendPos_);
        std::memcpy(b + count, hist_.data() + pendPos_, k);
        pendPos_ += k;
        count += k;
        continue;
      }
      Error e;
      readFull(*r_, tmp_.data(), tmp_.size(), &e);
      if (e) {
        *err = e;
        return count;
      }
      if (tmp_[0] != 2) {
        *err = Error("malformed PNG-Up encoding");
        return count;
      }
      for (size_t i = 0; i < tmp_.size(); i++) {
        hist_[i] = static_cast<uint8_t>(hist_[i] + tmp_[i]);
      }
      pendPos_ = 1;
    }
    return count;
  }

 private:
  std::unique_ptr<ReadCloser> r_;
  std::vector<uint8_t> hist_;
  std::vector<uint8_t> tmp_;
  size_t pendPos_ = 0;  // next byte of hist_ to deliver; 0 when nothing is pending
};

// Closing the chain does nothing: the document's file stays open.
class nopCloser : public ReadCloser {
 public:
  explicit nopCloser(std::unique_ptr<ReadCloser> rd) : rd_(std::move(rd)) {}
  size_t Read(uint8_t* p, size_t n, Error* err) override { return rd_->Read(p, n, err); }

 private:
  std::unique_ptr<ReadCloser> rd_;
};

}  // namespace

std::unique_ptr<ReadCloser> newErrorReadCloser(Error err) {
  return std::make_unique<errorReadCloser>(std::move(err));
}

std::unique_ptr<ReadCloser> newFlateReader(std::unique_ptr<ReadCloser> rd) {
  return std::make_unique<flateReader>(std::move(rd));
}

std::unique_ptr<ReadCloser> newPngUpReader(std::unique_ptr<ReadCloser> rd, int64_t columns) {
  if (columns < 0 || columns > kMaxColumns) {
    errorf("malformed PDF: predictor Columns out of range: {}", columns);
  }
  return std::make_unique<pngUpReader>(std::move(rd), static_cast<size_t>(columns));
}

std::unique_ptr<ReadCloser> applyFilter(std::unique_ptr<ReadCloser> rd, const std::string& name,
                                        const Value& param) {
  if (name == "FlateDecode") {
    auto z = newFlateReader(std::move(rd));
    Value pred = param.Key("Predictor");
    if (pred.IsNull())
      return z;
    int64_t columns = param.Key("Columns").Int64();
    if (pred.Kind() == ValueKind::Integer && pred.Int64() == 12) {
      return newPngUpReader(std::move(z), columns);
    }
    errorf("pred");
  }
  if (name == "ASCII85Decode") {
    auto dec = newASCII85Decoder(newAlphaReader(std::move(rd)));
    if (param.Kind() == ValueKind::Dict || param.Kind() == ValueKind::Stream) {
      errorf("not expected DecodeParms for ascii85");
    }
    return dec;
  }
  errorf("unknown filter {}", name);
}

std::unique_ptr<ReadCloser> Value::Reader() const {
  const stream* st = data().get<stream>();
  if (st == nullptr || reader() == nullptr) {
    return newErrorReadCloser(Error("stream not present"));
  }
  pdf::Reader* r = reader();
  Value lenV = Key("Length");
  int64_t length = lenV.Int64();
  std::unique_ptr<ReadCloser> src = r->rawSection(st->offset, length);
  if (!r->fileKey().empty()) {
    src = decryptStream(r->fileKey(), r->aes(), st->ptr, std::move(src));
  }
  Value filter = Key("Filter");
  Value parms = Key("DecodeParms");
  switch (filter.Kind()) {
    case ValueKind::Null:
      break;
    case ValueKind::Name:
      src = applyFilter(std::move(src), filter.Name(), parms);
      break;
    case ValueKind::Array:
      if (filter.Len() > kMaxFilters)
        errorf("malformed PDF: too many filters: {}", filter.Len());
      for (int64_t i = 0; i < filter.Len(); i++) {
        src = applyFilter(std::move(src), filter.Index(i).Name(), parms.Index(i));
      }
      break;
    default:
      errorf("unsupported filter {}", filter.String());
  }
  return std::make_unique<nopCloser>(std::move(src));
}

}  // namespace pdf
