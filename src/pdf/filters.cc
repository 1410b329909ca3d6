/*
 * Builds the decoding chain for a stream's bytes, where each stage is a ReadCloser that pulls from
 * the stage below it. Value::Reader takes the stream's raw section of the file and decrypts it
 * when the document has a file key. It then passes the result through each named filter in order:
 * zlib inflation, ASCII85, and the PNG or TIFF predictors, which decode row by row through
 * rowReader. Bad headers or parameters found while the chain is being built raise ParseError
 * through errorf. Failures during reads come back as Error values, and flateReader keeps its error
 * so that every later read repeats it.
 */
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

// Lets Value::Reader report a missing stream through the normal read path instead of throwing;
// every Read and Close hands back the same error.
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
  // The two header bytes are read and checked here so a bad stream fails at construction. The low
  // nibble must be 8 (deflate), the window size code must be at most 7, and the 16-bit header must
  // divide by 31. For example, 0x78 0x9C gives 30876 = 31 × 996.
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
    // Zeroing leaves zalloc, zfree and opaque null, which tells zlib to use its default allocator.
    // live_ is set only after inflateInit succeeds, so the destructor never ends a stream that was
    // never started.
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit(&z_) != Z_OK)
      errorf("zlib: cannot start inflater");
    live_ = true;
    in_.resize(16384);
    // inflateInit expects the zlib wrapper, so the header bytes already consumed are fed back as
    // the first two bytes of input.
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
    // avail_out is a 32-bit count; capping at 2^30 keeps the cast from wrapping for very large n.
    z_.avail_out = static_cast<u_int>(std::min<size_t>(n, 1u << 30));
    for (;;) {
      // Input is refilled only once zlib has used it all. A plain end of input just marks in_eof_,
      // while any other upstream error is kept in up_err_. That error is reported only if
      // inflation then runs dry before the end of the stream.
      if (z_.avail_in == 0 && !in_eof_) {
        Error e;
        size_t got = rd_->Read(in_.data(), in_.size(), &e);
        z_.next_in = in_.data();
        z_.avail_in = static_cast<u_int>(got);
        if (e) {
          if (!isEOF(e))
            up_err_ = e;
          in_eof_ = true;
        } else if (got == 0) {
          in_eof_ = true;
        }
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = static_cast<size_t>(z_.next_out - p);
      // At the end of the compressed stream, err_ becomes EOF so later reads stop. Bytes produced
      // by this call are still returned without an error, and the EOF is reported on the next
      // call.
      if (rc == Z_STREAM_END) {
        err_ = eofError();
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
      // Any other result, Z_OK or Z_BUF_ERROR, loops until output appears or the input is
      // exhausted.
      if (produced > 0)
        return produced;
      // Input is gone without Z_STREAM_END, so the stream is truncated.
      if (z_.avail_in == 0 && in_eof_) {
        err_ = up_err_ ? up_err_ : Error(std::string(kUnexpectedEOF));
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
  bool in_eof_ = false;
  Error up_err_;
  Error err_;
};

// PNG predictors (10 to 15): each row starts with its own filter type, whatever the predictor
// value says the writer meant, as in PNG itself.
// Rows decoded one at a time and handed out in pieces of any size.
class rowReader : public ReadCloser {
 public:
  // Copies from the pending decoded row and asks nextRow for another when it is drained. On an
  // error the bytes already copied are still counted and returned alongside it.
  size_t Read(uint8_t* b, size_t n, Error* err) override {
    size_t count = 0;
    while (count < n) {
      if (pend_pos_ < pend_end_) {
        size_t k = std::min(n - count, pend_end_ - pend_pos_);
        std::memcpy(b + count, pend_ + pend_pos_, k);
        pend_pos_ += k;
        count += k;
        continue;
      }
      Error e;
      if (!nextRow(&e)) {
        *err = e;
        return count;
      }
    }
    return count;
  }

 protected:
  /// Decodes the next row and makes it pending; false with `err` set at the end or on a fault.
  virtual bool nextRow(Error* err) = 0;
  void setPending(const uint8_t* p, size_t n) {
    pend_ = p;
    pend_pos_ = 0;
    pend_end_ = n;
  }

 private:
  const uint8_t* pend_ = nullptr;
  size_t pend_pos_ = 0;
  size_t pend_end_ = 0;
};

class pngReader : public rowReader {
 public:
  // Both buffers are one byte longer than a row to hold the filter-type byte. hist_ starts zeroed,
  // so the first row sees a row of zeros above it.
  pngReader(std::unique_ptr<ReadCloser> rd, size_t row_bytes, size_t bpp)
      : r_(std::move(rd)), bpp_(bpp), hist_(row_bytes + 1), tmp_(row_bytes + 1) {}

 protected:
  bool nextRow(Error* err) override {
    readFull(*r_, tmp_.data(), tmp_.size(), err);
    if (*err)
      return false;
    if (!unfilter()) {
      *err = Error("malformed PNG predictor row");
      return false;
    }
    setPending(hist_.data() + 1, hist_.size() - 1);
    return true;
  }

 private:
  // Decodes tmp_ into hist_, which holds the previous row. Byte 0 of both is the filter type.
  bool unfilter() {
    // Decoding is in place. Before cur[i] is written it still holds the byte above, while cur[i -
    // bpp_] has already been decoded and is the byte to the left.
    uint8_t* cur = hist_.data() + 1;
    const uint8_t* raw = tmp_.data() + 1;
    size_t len = hist_.size() - 1;
    switch (tmp_[0]) {
      case 0:
        std::memcpy(cur, raw, len);
        break;
      case 1:
        for (size_t i = 0; i < len; i++)
          cur[i] = static_cast<uint8_t>(raw[i] + (i >= bpp_ ? cur[i - bpp_] : 0));
        break;
      case 2:
        for (size_t i = 0; i < len; i++)
          cur[i] = static_cast<uint8_t>(cur[i] + raw[i]);
        break;
      case 3:
        for (size_t i = 0; i < len; i++) {
          unsigned left = i >= bpp_ ? cur[i - bpp_] : 0;
          // The average is rounded down: left 200 and up 101 give 150.
          cur[i] = static_cast<uint8_t>(raw[i] + (left + cur[i]) / 2);
        }
        break;
      case 4:
        for (size_t i = 0; i < len; i++) {
          int a = i >= bpp_ ? cur[i - bpp_] : 0;
          int up = cur[i];
          // The upper-left byte has already been overwritten in cur. prev_left_ therefore keeps,
          // for each of the bpp_ byte positions, the above byte seen bpp_ steps earlier. For i <
          // bpp_ the entry is not read but is stored, so values left over from the previous row
          // are never used.
          int c = i >= bpp_ ? prev_left_[i % bpp_] : 0;
          // cur[i] still holds the byte above; keep it as the next "above left".
          prev_left_[i % bpp_] = static_cast<uint8_t>(up);
          int p = a + up - c;
          int pa = std::abs(p - a);
          int pb = std::abs(p - up);
          int pc = std::abs(p - c);
          // On ties the left byte wins, then the byte above. For example, a = 10, up = 20 and c =
          // 15 give p = 15 with pc = 0, so c is chosen.
          int pred = pa <= pb && pa <= pc ? a : (pb <= pc ? up : c);
          cur[i] = static_cast<uint8_t>(raw[i] + pred);
        }
        break;
      default:
        return false;
    }
    return true;
  }

  std::unique_ptr<ReadCloser> r_;
  size_t bpp_;
  std::vector<uint8_t> hist_;
  std::vector<uint8_t> tmp_;
  uint8_t prev_left_[64] = {};  // bytes per pixel are at most 32 colours of 16 bits
};

// TIFF predictor 2: each sample after the first of a row is stored as the difference from the
// sample of the same colour to its left.
class tiffReader : public rowReader {
 public:
  tiffReader(std::unique_ptr<ReadCloser> rd, size_t row_bytes, int colors, int bpc)
      : r_(std::move(rd)), colors_(colors), bpc_(bpc), row_(row_bytes) {}

 protected:
  bool nextRow(Error* err) override {
    readFull(*r_, row_.data(), row_.size(), err);
    if (*err)
      return false;
    undiff();
    setPending(row_.data(), row_.size());
    return true;
  }

 private:
  void undiff() {
    // The first pixel of each row, its first colors_ samples, is left as stored. For samples below
    // 8 bits, get and set address big-endian bit fields. With bpc 4 and one colour, the byte 0x12
    // decodes to 0x13.
    size_t samples = row_.size() * 8 / static_cast<size_t>(bpc_);
    size_t c = static_cast<size_t>(colors_);
    if (bpc_ == 8) {
      for (size_t i = c; i < row_.size(); i++)
        row_[i] = static_cast<uint8_t>(row_[i] + row_[i - c]);
      return;
    }
    unsigned mask = (1u << bpc_) - 1;
    for (size_t i = c; i < samples; i++)
      set(i, (get(i) + get(i - c)) & mask);
  }
  unsigned get(size_t i) const {
    if (bpc_ == 16)
      return (unsigned{row_[2 * i]} << 8) | row_[2 * i + 1];
    size_t bit = i * static_cast<size_t>(bpc_);
    // With bpc 4 and i = 1, bit is 4 and shift is 8 - 4 - 4 = 0, so the sample is the low nibble.
    unsigned shift = 8 - static_cast<unsigned>(bpc_) - static_cast<unsigned>(bit % 8);
    return (row_[bit / 8] >> shift) & ((1u << bpc_) - 1);
  }
  void set(size_t i, unsigned v) {
    if (bpc_ == 16) {
      row_[2 * i] = static_cast<uint8_t>(v >> 8);
      row_[2 * i + 1] = static_cast<uint8_t>(v);
      return;
    }
    size_t bit = i * static_cast<size_t>(bpc_);
    unsigned shift = 8 - static_cast<unsigned>(bpc_) - static_cast<unsigned>(bit % 8);
    unsigned mask = ((1u << bpc_) - 1) << shift;
    row_[bit / 8] = static_cast<uint8_t>((row_[bit / 8] & ~mask) | ((v << shift) & mask));
  }

  std::unique_ptr<ReadCloser> r_;
  int colors_;
  int bpc_;
  std::vector<uint8_t> row_;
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

// One byte per pixel, so Paeth and Sub look back exactly one byte.
std::unique_ptr<ReadCloser> newPngUpReader(std::unique_ptr<ReadCloser> rd, int64_t columns) {
  if (columns < 0 || columns > kMaxColumns) {
    errorf("malformed PDF: predictor Columns out of range: {}", columns);
  }
  return std::make_unique<pngReader>(std::move(rd), static_cast<size_t>(columns), 1);
}

// A Predictor of 12 with neither Colors nor BitsPerComponent takes the one-byte-per-pixel path
// before any other check.
std::unique_ptr<ReadCloser> newPredictor(std::unique_ptr<ReadCloser> rd, const Value& param) {
  Value pred = param.Key("Predictor");
  if (pred.IsNull())
    return rd;
  // Rows of one byte per column; an absent Columns leaves rows of the filter type alone.
  if (pred.Kind() == ValueKind::Integer && pred.Int64() == 12 && param.Key("Colors").IsNull() &&
      param.Key("BitsPerComponent").IsNull()) {
    return newPngUpReader(std::move(rd), param.Key("Columns").Int64());
  }
  if (pred.Kind() != ValueKind::Integer)
    errorf("pred");
  int64_t p = pred.Int64();
  if (p == 1)
    return rd;
  if (p != 2 && (p < 10 || p > 15))
    errorf("pred");
  Value colors_v = param.Key("Colors");
  Value bpc_v = param.Key("BitsPerComponent");
  Value columns_v = param.Key("Columns");
  int64_t columns = columns_v.IsNull() ? 1 : columns_v.Int64();
  int64_t colors = colors_v.IsNull() ? 1 : colors_v.Int64();
  int64_t bpc = bpc_v.IsNull() ? 8 : bpc_v.Int64();
  if (colors < 1 || colors > 32 || !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16))
    errorf("pred");
  if (columns < 0 || columns > kMaxColumns) {
    errorf("malformed PDF: predictor Columns out of range: {}", columns);
  }
  // Rows are rounded up to whole bytes: 5 columns × 3 colours × 4 bits is 60 bits, which gives 8
  // bytes. The bounds above keep the product at most 2^29, so it cannot overflow.
  size_t row_bytes = static_cast<size_t>((columns * colors * bpc + 7) / 8);
  if (p == 2) {
    // A TIFF row of zero bytes would never advance the reader. PNG rows still hold their filter
    // byte even with zero columns.
    if (row_bytes == 0)
      errorf("pred");
    return std::make_unique<tiffReader>(std::move(rd), row_bytes, static_cast<int>(colors),
                                        static_cast<int>(bpc));
  }
  // Pixels smaller than a byte count as one byte: 1 colour at 1 bit gives 1, and 3 colours at 16
  // bits give 6.
  size_t bpp = static_cast<size_t>(std::max<int64_t>(1, colors * bpc / 8));
  return std::make_unique<pngReader>(std::move(rd), row_bytes, bpp);
}

// Flate is always passed through newPredictor, which returns its input unchanged when there is no
// Predictor.
std::unique_ptr<ReadCloser> applyFilter(std::unique_ptr<ReadCloser> rd, const std::string& name,
                                        const Value& param) {
  // Writers also use the short names of inline images for streams.
  if (name == "FlateDecode" || name == "Fl")
    return newPredictor(newFlateReader(std::move(rd)), param);
  if (name == "ASCII85Decode" || name == "A85") {
    auto dec = newASCII85Decoder(newAlphaReader(std::move(rd)));
    if (param.Kind() == ValueKind::Dict || param.Kind() == ValueKind::Stream) {
      errorf("not expected DecodeParms for ascii85");
    }
    return dec;
  }
  // Decryption is settled before the filters run (see Value::Reader).
  if (name == "Crypt")
    return rd;
  errorf("unknown filter {}", name);
}

// The order is raw file bytes, then decryption, then filters, because the filters must see
// plaintext. Metadata streams stay in clear when encryptMetadata() is false.
std::unique_ptr<ReadCloser> Value::Reader() const {
  const stream* st = data().get<stream>();
  if (st == nullptr || reader() == nullptr) {
    return newErrorReadCloser(Error("stream not present"));
  }
  pdf::Reader* r = reader();
  Value len_v = Key("Length");
  int64_t length = len_v.Int64();
  std::unique_ptr<ReadCloser> src = r->rawSection(st->offset, length);
  Value filter = Key("Filter");
  Value parms = Key("DecodeParms");
  if (!r->fileKey().empty()) {
    CryptMethod m = r->streamMethod();
    if (!r->encryptMetadata() && Key("Type").Name() == "Metadata")
      m = CryptMethod::kNone;
    // A leading Crypt filter picks the stream's own crypt filter; only Identity is known here.
    bool crypt = filter.Kind() == ValueKind::Array ? filter.Index(0).Name() == "Crypt"
                                                   : filter.Name() == "Crypt";
    if (crypt) {
      Value cp = filter.Kind() == ValueKind::Array ? parms.Index(0) : parms;
      if (cp.Key("Name").IsNull() || cp.Key("Name").Name() == "Identity")
        m = CryptMethod::kNone;
    }
    src = decryptStream(r->fileKey(), m, st->ptr, std::move(src));
  }
  switch (filter.Kind()) {
    case ValueKind::Null:
      break;
    case ValueKind::Name:
      src = applyFilter(std::move(src), filter.Name(), parms);
      break;
    case ValueKind::Array:
      // Each filter in an array takes the DecodeParms entry at the same index.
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
