/*
 * Decodes ASCII base-85 data through two chained ReadCloser stages: alphaReader zeroes every byte
 * outside the alphabet and stops at "~>", and ascii85Decoder turns each group of five digits into
 * four bytes. The decoder refills from its source in 4096-byte chunks and holds decoded bytes in
 * pend_ until callers take them. A group split across chunks survives in v_ and nd_. At the end of
 * data, a group of 2 to 4 digits is padded and yields one byte fewer than its digit count. An
 * error is kept in err_ and reported only after the pending bytes are drained.
 */
#include "pdf/ascii85.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace pdf {

namespace {

bool checkASCII85(uint8_t c) {
  return (c >= '!' && c <= 'u') || c == 'z';
}

class alphaReader : public ReadCloser {
 public:
  explicit alphaReader(std::unique_ptr<ReadCloser> rd) : reader_(std::move(rd)) {}

  // Every chunk is cleaned, the last one (delivered together with the end of data) included.
  // A ">" anywhere after a "~" ends the data, also when the two arrive in different reads;
  // nothing after the marker is delivered.
  size_t Read(uint8_t* p, size_t n, Error* err) override {
    // Once the marker is seen, every later read returns no bytes, with the end-of-data error when
    // bytes were asked for.
    if (done_) {
      if (n != 0)
        *err = eofError();
      return 0;
    }
    Error e;
    size_t got = reader_->Read(p, n, &e);
    for (size_t i = 0; i < got; i++) {
      uint8_t c = p[i];
      // Bytes after the marker in the same chunk become zeros, which the decoder skips as blanks.
      if (done_) {
        p[i] = 0;
      } else if (c == '>' && tilde_) {
        p[i] = 0;
        done_ = true;
      } else if (c == '~') {
        // tilde_ is never reset, so the marker still ends the data when its two characters arrive
        // in separate reads.
        tilde_ = true;
        p[i] = 0;
      } else if (!checkASCII85(c)) {
        p[i] = 0;
      }
    }
    if (e)
      *err = e;
    return got;
  }

 private:
  std::unique_ptr<ReadCloser> reader_;
  bool tilde_ = false;
  bool done_ = false;
};

class ascii85Decoder : public ReadCloser {
 public:
  explicit ascii85Decoder(std::unique_ptr<ReadCloser> rd) : rd_(std::move(rd)) {}

  size_t Read(uint8_t* p, size_t n, Error* err) override {
    size_t out = 0;
    while (out < n) {
      if (pend_pos_ < pend_.size()) {
        size_t k = std::min(n - out, pend_.size() - pend_pos_);
        std::memcpy(p + out, pend_.data() + pend_pos_, k);
        pend_pos_ += k;
        out += k;
        continue;
      }
      // The error is checked only after the buffered bytes have been handed out, so decoded data
      // is never lost to it.
      if (err_)
        break;
      pend_.clear();
      pend_pos_ = 0;
      fill();
    }
    // A read that delivered bytes returns them without the error; the next call reports it.
    if (out == 0 && n != 0 && err_)
      *err = err_;
    return out;
  }

 private:
  // Decodes the next chunk of input into pend_, or sets err_.
  void fill() {
    uint8_t in[4096];
    Error e;
    size_t got = rd_->Read(in, sizeof in, &e);
    if (got == 0 && !e)
      e = eofError();
    for (size_t i = 0; i < got && !err_; i++) {
      uint8_t c = in[i];
      // Zeros from the cleaning stage land here as well; they still count in consumed_ so that
      // error messages give input positions.
      if (c <= ' ') {
        consumed_++;
        continue;
      }
      // 'z' is above 'u', so a 'z' inside a group falls through to the illegal-data branch.
      if (c == 'z' && nd_ == 0) {
        pend_.append(4, '\0');
      } else if (c >= '!' && c <= 'u') {
        // Five digits can reach 85^5-1 = 4437053124, more than 32 bits hold, hence the 64-bit
        // accumulator and the range check in emit.
        v_ = v_ * 85 + (c - '!');
        if (++nd_ == 5) {
          emit(4);
          if (err_)
            return;
        }
      } else {
        err_ = Error(fmt::format("illegal ascii85 data at input byte {}", consumed_));
        return;
      }
      consumed_++;
    }
    if (!e)
      return;
    if (!isEOF(e)) {
      err_ = e;
      return;
    }
    // A single leftover digit cannot encode even one byte.
    if (nd_ == 1) {
      err_ = Error(fmt::format("illegal ascii85 data at input byte {}", consumed_));
      return;
    }
    // Padding with the largest digit, 84, rounds the value up, so the leading bytes come out
    // right. Example: three digits are padded with two 84s and emit 2 bytes.
    if (nd_ > 1) {
      int keep = nd_ - 1;
      for (int i = nd_; i < 5; i++)
        v_ = v_ * 85 + 84;
      emit(keep);
      if (err_)
        return;
    }
    // The end-of-data error stops the Read loop once the final bytes are drained.
    err_ = eofError();
  }

  void emit(int nbytes) {
    if (v_ > 0xFFFFFFFFull) {
      err_ = Error(fmt::format("illegal ascii85 data at input byte {}", consumed_));
      return;
    }
    uint32_t v = static_cast<uint32_t>(v_);
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    // Bytes are stored most significant first, so a short group keeps its leading bytes.
    pend_.append(reinterpret_cast<const char*>(b), static_cast<size_t>(nbytes));
    v_ = 0;
    nd_ = 0;
  }

  std::unique_ptr<ReadCloser> rd_;
  std::string pend_;
  size_t pend_pos_ = 0;
  uint64_t v_ = 0;
  int nd_ = 0;
  int64_t consumed_ = 0;
  Error err_;
};

}  // namespace

std::unique_ptr<ReadCloser> newAlphaReader(std::unique_ptr<ReadCloser> rd) {
  return std::make_unique<alphaReader>(std::move(rd));
}

std::unique_ptr<ReadCloser> newASCII85Decoder(std::unique_ptr<ReadCloser> rd) {
  return std::make_unique<ascii85Decoder>(std::move(rd));
}

}  // namespace pdf
