#include "pdf/crypt.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

#include "pdf/error.h"
#include "pdf/reader.h"

namespace pdf {

const uint8_t passwordPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                 0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

const Error& ErrInvalidPassword() {
  static const Error err("encrypted PDF: invalid password");
  return err;
}

namespace {

const uint8_t* bytes(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

std::string padView() {
  return std::string(reinterpret_cast<const char*>(passwordPad), 32);
}

class rc4Reader : public ReadCloser {
 public:
  rc4Reader(std::string_view key, std::unique_ptr<ReadCloser> rd) : rd_(std::move(rd)) {
    arcfour_set_key(&ctx_, key.size(), bytes(key));
  }
  size_t Read(uint8_t* p, size_t n, Error* err) override {
    size_t got = rd_->Read(p, n, err);
    arcfour_crypt(&ctx_, got, p, p);
    return got;
  }

 private:
  std::unique_ptr<ReadCloser> rd_;
  arcfour_ctx ctx_{};
};

class cbcReader : public ReadCloser {
 public:
  cbcReader(std::string_view key, std::unique_ptr<ReadCloser> rd) : rd_(std::move(rd)) {
    aes128_set_decrypt_key(&aes_, bytes(key));
    Error ignored;
    readFull(*rd_, iv_, 16, &ignored);
  }
  size_t Read(uint8_t* b, size_t n, Error* err) override {
    if (n == 0)
      return 0;
    if (pendPos_ >= pendEnd_) {
      if (err_) {
        *err = err_;
        return 0;
      }
      if (!haveNext_) {
        Error e;
        readFull(*rd_, next_, 16, &e);
        if (e) {
          err_ = e;
          *err = e;
          return 0;
        }
      }
      cbc_decrypt(&aes_, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), 16, iv_, 16, buf_,
                  next_);
      pendPos_ = 0;
      pendEnd_ = 16;
      // Look one block ahead: the last block carries the padding.
      Error e;
      size_t got = readFull(*rd_, next_, 16, &e);
      haveNext_ = got == 16;
      if (e) {
        err_ = e;
        if (isEOF(e)) {
          uint8_t k = buf_[15];
          // Padding that cannot be right is left in place.
          if (k >= 1 && k <= 16)
            pendEnd_ = 16 - static_cast<size_t>(k);
        }
      }
    }
    size_t k = std::min(n, pendEnd_ - pendPos_);
    std::memcpy(b, buf_ + pendPos_, k);
    pendPos_ += k;
    if (k == 0 && err_)
      *err = err_;
    return k;
  }

 private:
  std::unique_ptr<ReadCloser> rd_;
  aes128_ctx aes_{};
  uint8_t iv_[16] = {};
  uint8_t buf_[16] = {};
  uint8_t next_[16] = {};
  bool haveNext_ = false;
  size_t pendPos_ = 0;
  size_t pendEnd_ = 0;
  Error err_;
};

const Object* entry(const dict* d, std::string_view key) {
  if (d == nullptr)
    return nullptr;
  auto it = d->m.find(key);
  return it == d->m.end() ? nullptr : &it->second;
}

int64_t intEntry(const dict* d, std::string_view key, int64_t dflt) {
  const Object* o = entry(d, key);
  const int64_t* i = o != nullptr ? o->get<int64_t>() : nullptr;
  return i != nullptr ? *i : dflt;
}

const std::string* nameEntry(const dict* d, std::string_view key) {
  const Object* o = entry(d, key);
  const name* n = o != nullptr ? o->get<name>() : nullptr;
  return n != nullptr ? &n->s : nullptr;
}

bool okayV4(const dict* encrypt) {
  const Object* cf = entry(encrypt, "CF");
  const auto* cfd = cf != nullptr ? cf->get<std::shared_ptr<const dict>>() : nullptr;
  if (cfd == nullptr)
    return false;
  const std::string* stmf = nameEntry(encrypt, "StmF");
  const std::string* strf = nameEntry(encrypt, "StrF");
  if (stmf == nullptr || strf == nullptr || *stmf != *strf)
    return false;
  const Object* filt = entry(cfd->get(), *stmf);
  const auto* fd = filt != nullptr ? filt->get<std::shared_ptr<const dict>>() : nullptr;
  const dict* f = fd != nullptr ? fd->get() : nullptr;
  if (const Object* ae = entry(f, "AuthEvent"); ae != nullptr && !ae->isNull()) {
    const name* n = ae->get<name>();
    if (n == nullptr || n->s != "DocOpen")
      return false;
  }
  if (const Object* len = entry(f, "Length"); len != nullptr && !len->isNull()) {
    const int64_t* i = len->get<int64_t>();
    if (i == nullptr || *i != 16)
      return false;
  }
  const std::string* cfm = nameEntry(f, "CFM");
  return cfm != nullptr && *cfm == "AESV2";
}

}  // namespace

std::string md5(std::string_view data) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.size(), bytes(data));
  uint8_t out[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof out, out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string rc4(std::string_view key, std::string_view data) {
  std::string out(data.size(), '\0');
  if (key.empty())
    return std::string(data);
  arcfour_ctx ctx;
  arcfour_set_key(&ctx, key.size(), bytes(key));
  arcfour_crypt(&ctx, data.size(), reinterpret_cast<uint8_t*>(out.data()), bytes(data));
  return out;
}

std::string cryptKey(std::string_view key, bool useAES, objptr ptr) {
  std::string in(key);
  in += static_cast<char>(ptr.id & 0xFF);
  in += static_cast<char>((ptr.id >> 8) & 0xFF);
  in += static_cast<char>((ptr.id >> 16) & 0xFF);
  in += static_cast<char>(ptr.gen & 0xFF);
  in += static_cast<char>((ptr.gen >> 8) & 0xFF);
  if (useAES)
    in += "sAlT";
  std::string digest = md5(in);
  if (useAES)
    return digest;
  return digest.substr(0, std::min<size_t>(key.size() + 5, 16));
}

std::string decryptString(std::string_view key, bool useAES, objptr ptr, std::string_view x) {
  std::string k = cryptKey(key, useAES, ptr);
  if (!useAES)
    return rc4(k, x);
  if (x.size() < 16)
    errorf("Encrypted text shorter that AES block size");
  // Whole blocks after the initialisation vector are decrypted; a trailing partial block is
  // dropped.
  size_t n = (x.size() - 16) / 16 * 16;
  std::string out(n, '\0');
  if (n > 0) {
    aes128_ctx aes;
    aes128_set_decrypt_key(&aes, bytes(k));
    uint8_t iv[16];
    std::memcpy(iv, x.data(), 16);
    cbc_decrypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), 16, iv, n,
                reinterpret_cast<uint8_t*>(out.data()), bytes(x) + 16);
    uint8_t pad = static_cast<uint8_t>(out.back());
    // Padding that cannot be right is left in place.
    if (pad >= 1 && pad <= 16)
      out.resize(n - pad);
  }
  return out;
}

std::unique_ptr<ReadCloser> decryptStream(std::string_view key, bool useAES, objptr ptr,
                                          std::unique_ptr<ReadCloser> rd) {
  std::string k = cryptKey(key, useAES, ptr);
  if (useAES)
    return std::make_unique<cbcReader>(k, std::move(rd));
  return std::make_unique<rc4Reader>(k, std::move(rd));
}

Error Reader::initEncrypt(const std::string& password) {
  Value encV = Trailer().Key("Encrypt");
  const auto* encp = encV.data().get<std::shared_ptr<const dict>>();
  const dict* enc = encp != nullptr ? encp->get() : nullptr;

  const Object* filter = entry(enc, "Filter");
  const name* fname = filter != nullptr ? filter->get<name>() : nullptr;
  if (fname == nullptr || fname->s != "Standard") {
    return Error(fmt::format("unsupported PDF: encryption filter {}",
                             filter != nullptr ? objfmt(*filter) : objfmt(Object())));
  }
  int64_t bits = intEntry(enc, "Length", 0);
  if (bits == 0)
    bits = 40;
  if (bits % 8 != 0 || bits < 40 || bits > 128) {
    return Error(fmt::format("malformed PDF: {}-bit encryption key", bits));
  }
  int64_t v = intEntry(enc, "V", 0);
  if (!(v == 1 || v == 2 || (v == 4 && okayV4(enc)))) {
    return Error(fmt::format("unsupported PDF: encryption version V={}; {}", v,
                             enc != nullptr ? objfmt(Object(*encp)) : objfmt(Object())));
  }
  const Object* id = entry(trailer_.get(), "ID");
  const auto* ida = id != nullptr ? id->get<std::shared_ptr<const array>>() : nullptr;
  const std::string* id0 =
      ida != nullptr && !(*ida)->empty() ? (**ida)[0].get<std::string>() : nullptr;
  if (id0 == nullptr)
    return Error("malformed PDF: missing ID in trailer");
  int64_t rev = intEntry(enc, "R", 0);
  if (rev < 2)
    return Error(fmt::format("malformed PDF: encryption revision R={}", rev));
  if (rev > 4)
    return Error(fmt::format("unsupported PDF: encryption revision R={}", rev));
  const Object* oo = entry(enc, "O");
  const Object* uo = entry(enc, "U");
  const std::string* o = oo != nullptr ? oo->get<std::string>() : nullptr;
  const std::string* u = uo != nullptr ? uo->get<std::string>() : nullptr;
  if (o == nullptr || u == nullptr || o->size() != 32 || u->size() != 32) {
    return Error("malformed PDF: missing O= or U= encryption parameters");
  }
  uint32_t p = static_cast<uint32_t>(intEntry(enc, "P", 0));

  std::string in = password.size() >= 32 ? password.substr(0, 32)
                                         : password + padView().substr(0, 32 - password.size());
  in += *o;
  for (int i = 0; i < 4; i++)
    in += static_cast<char>((p >> (8 * i)) & 0xFF);
  in += *id0;
  // Revision 4 documents that leave their metadata in clear hash four 0xFF bytes in as well.
  if (rev == 4) {
    const Object* em = entry(enc, "EncryptMetadata");
    const bool* b = em != nullptr ? em->get<bool>() : nullptr;
    if (b != nullptr && !*b)
      in += std::string(4, '\xFF');
  }
  std::string digest = md5(in);
  std::string key;
  if (rev == 2) {
    key = digest.substr(0, 5);
  } else {
    size_t n = static_cast<size_t>(bits / 8);
    for (int i = 0; i < 50; i++)
      digest = md5(digest.substr(0, n));
    key = digest.substr(0, n);
  }

  if (rev == 2) {
    if (rc4(key, padView()) != *u)
      return ErrInvalidPassword();
  } else {
    std::string x = rc4(key, md5(padView() + *id0));
    for (int i = 1; i <= 19; i++) {
      std::string k2 = key;
      for (char& c : k2)
        c = static_cast<char>(static_cast<uint8_t>(c) ^ i);
      x = rc4(k2, x);
    }
    if (x.compare(0, 16, *u, 0, 16) != 0)
      return ErrInvalidPassword();
  }
  key_ = key;
  useAES_ = v == 4;
  return Error();
}

}  // namespace pdf
