#include "pdf/crypt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha2.h>

#include "pdf/error.h"
#include "pdf/reader.h"

namespace pdf {

const uint8_t passwordPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                 0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

const Error& ErrInvalidPassword() {
  static const Error err(ErrorCode::kInvalidPassword, "encrypted PDF: invalid password");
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

// AES decryption under a 16- or 32-byte key, for nettle's CBC helpers.
class aesKey {
 public:
  explicit aesKey(std::string_view key) : wide_(key.size() == 32) {
    if (wide_)
      aes256_set_decrypt_key(&aes256_, bytes(key));
    else
      aes128_set_decrypt_key(&aes128_, bytes(key));
  }
  void cbcDecrypt(uint8_t* iv, size_t n, uint8_t* out, const uint8_t* in) const {
    if (wide_) {
      cbc_decrypt(&aes256_, reinterpret_cast<nettle_cipher_func*>(aes256_decrypt), 16, iv, n, out,
                  in);
    } else {
      cbc_decrypt(&aes128_, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), 16, iv, n, out,
                  in);
    }
  }

 private:
  bool wide_;
  aes128_ctx aes128_{};
  aes256_ctx aes256_{};
};

class cbcReader : public ReadCloser {
 public:
  cbcReader(std::string_view key, std::unique_ptr<ReadCloser> rd) : rd_(std::move(rd)), aes_(key) {
    Error ignored;
    readFull(*rd_, iv_, 16, &ignored);
  }
  size_t Read(uint8_t* b, size_t n, Error* err) override {
    if (n == 0)
      return 0;
    if (pend_pos_ >= pend_end_) {
      if (err_) {
        *err = err_;
        return 0;
      }
      if (!have_next_) {
        Error e;
        readFull(*rd_, next_, 16, &e);
        if (e) {
          err_ = e;
          *err = e;
          return 0;
        }
      }
      aes_.cbcDecrypt(iv_, 16, buf_, next_);
      pend_pos_ = 0;
      pend_end_ = 16;
      // Look one block ahead: the last block carries the padding.
      Error e;
      size_t got = readFull(*rd_, next_, 16, &e);
      have_next_ = got == 16;
      if (e) {
        err_ = e;
        if (isEOF(e)) {
          uint8_t k = buf_[15];
          // Padding that cannot be right is left in place.
          if (k >= 1 && k <= 16)
            pend_end_ = 16 - static_cast<size_t>(k);
        }
      }
    }
    size_t k = std::min(n, pend_end_ - pend_pos_);
    std::memcpy(b, buf_ + pend_pos_, k);
    pend_pos_ += k;
    if (k == 0 && err_)
      *err = err_;
    return k;
  }

 private:
  std::unique_ptr<ReadCloser> rd_;
  aesKey aes_;
  uint8_t iv_[16] = {};
  uint8_t buf_[16] = {};
  uint8_t next_[16] = {};
  bool have_next_ = false;
  size_t pend_pos_ = 0;
  size_t pend_end_ = 0;
  Error err_;
};

// A string encrypted with AES under `k`: the initialisation vector, then CBC blocks.
std::string aesString(std::string_view k, std::string_view x) {
  if (x.size() < 16)
    errorf("Encrypted text shorter that AES block size");
  // Whole blocks after the initialisation vector are decrypted; a trailing partial block is
  // dropped.
  size_t n = (x.size() - 16) / 16 * 16;
  std::string out(n, '\0');
  if (n > 0) {
    aesKey aes(k);
    uint8_t iv[16];
    std::memcpy(iv, x.data(), 16);
    aes.cbcDecrypt(iv, n, reinterpret_cast<uint8_t*>(out.data()), bytes(x) + 16);
    uint8_t pad = static_cast<uint8_t>(out.back());
    // Padding that cannot be right is left in place.
    if (pad >= 1 && pad <= 16)
      out.resize(n - pad);
  }
  return out;
}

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

// The method of crypt filter `fname` in a version-4 or 5 dictionary. False when this reader
// cannot apply it. The filter's own Length is not needed: AES keys have a fixed length, and
// writers disagree on whether it counts bits or bytes.
bool filterMethod(const dict* encrypt, const std::string& fname, int64_t v, CryptMethod* m) {
  if (fname == "Identity") {
    *m = CryptMethod::kNone;
    return true;
  }
  const Object* cf = entry(encrypt, "CF");
  const auto* cfd = cf != nullptr ? cf->get<std::shared_ptr<const dict>>() : nullptr;
  if (cfd == nullptr)
    return false;
  const Object* filt = entry(cfd->get(), fname);
  const auto* fd = filt != nullptr ? filt->get<std::shared_ptr<const dict>>() : nullptr;
  const dict* f = fd != nullptr ? fd->get() : nullptr;
  if (const Object* ae = entry(f, "AuthEvent"); ae != nullptr && !ae->isNull()) {
    const name* n = ae->get<name>();
    if (n == nullptr || n->s != "DocOpen")
      return false;
  }
  const std::string* cfm = nameEntry(f, "CFM");
  if (cfm == nullptr)
    return false;
  if (*cfm == "None")
    *m = CryptMethod::kNone;
  else if (v == 4 && *cfm == "AESV2")
    *m = CryptMethod::kAESV2;
  else if (v == 4 && *cfm == "V2")
    *m = CryptMethod::kRC4;
  else if (v == 5 && *cfm == "AESV3")
    *m = CryptMethod::kAESV3;
  else
    return false;
  return true;
}

// The methods for strings and streams of a version-4 or 5 dictionary; an absent StrF or StmF
// names the Identity filter.
bool cryptFilters(const dict* encrypt, int64_t v, CryptMethod* str, CryptMethod* stm) {
  const Object* cf = entry(encrypt, "CF");
  if (cf == nullptr || !cf->is<std::shared_ptr<const dict>>())
    return false;
  const std::string* strf = nameEntry(encrypt, "StrF");
  const std::string* stmf = nameEntry(encrypt, "StmF");
  const Object* str_o = entry(encrypt, "StrF");
  const Object* stm_o = entry(encrypt, "StmF");
  if ((str_o != nullptr && strf == nullptr) || (stm_o != nullptr && stmf == nullptr))
    return false;
  return filterMethod(encrypt, strf != nullptr ? *strf : "Identity", v, str) &&
         filterMethod(encrypt, stmf != nullptr ? *stmf : "Identity", v, stm);
}

std::string sha2(int bits, std::string_view data) {
  const nettle_hash* h = bits == 256   ? &nettle_sha256
                         : bits == 384 ? &nettle_sha384
                                       : &nettle_sha512;
  std::vector<uint8_t> ctx(h->context_size);
  std::string out(h->digest_size, '\0');
  h->init(ctx.data());
  h->update(ctx.data(), data.size(), bytes(data));
  h->digest(ctx.data(), h->digest_size, reinterpret_cast<uint8_t*>(out.data()));
  return out;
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

std::string hash256(int revision, std::string_view password, std::string_view salt,
                    std::string_view udata) {
  std::string k = sha2(256, std::string(password) + std::string(salt) + std::string(udata));
  if (revision < 6)
    return k;
  std::string k1;
  std::string e;
  for (int round = 0;;) {
    std::string unit = std::string(password) + k + std::string(udata);
    k1.clear();
    for (int i = 0; i < 64; i++)
      k1 += unit;
    e.assign(k1.size(), '\0');
    aes128_ctx aes;
    aes128_set_encrypt_key(&aes, bytes(k));
    uint8_t iv[16];
    std::memcpy(iv, k.data() + 16, 16);
    cbc_encrypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, iv, k1.size(),
                reinterpret_cast<uint8_t*>(e.data()), bytes(k1));
    // The first 16 bytes as a big-endian number, modulo 3: 256 is 1 modulo 3, so the byte sum
    // has the same remainder.
    unsigned sum = 0;
    for (int i = 0; i < 16; i++)
      sum += static_cast<uint8_t>(e[static_cast<size_t>(i)]);
    static constexpr int kBits[3] = {256, 384, 512};
    k = sha2(kBits[sum % 3], e);
    round++;
    if (round >= 64 && static_cast<uint8_t>(e.back()) <= round - 32)
      break;
  }
  return k.substr(0, 32);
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
  return aesString(k, x);
}

std::string decryptString(std::string_view key, CryptMethod method, objptr ptr,
                          std::string_view x) {
  switch (method) {
    case CryptMethod::kNone:
      return std::string(x);
    case CryptMethod::kRC4:
      return decryptString(key, false, ptr, x);
    case CryptMethod::kAESV2:
      return decryptString(key, true, ptr, x);
    case CryptMethod::kAESV3:
      break;
  }
  return aesString(key, x);
}

std::unique_ptr<ReadCloser> decryptStream(std::string_view key, CryptMethod method, objptr ptr,
                                          std::unique_ptr<ReadCloser> rd) {
  switch (method) {
    case CryptMethod::kNone:
      return rd;
    case CryptMethod::kRC4:
      return decryptStream(key, false, ptr, std::move(rd));
    case CryptMethod::kAESV2:
      return decryptStream(key, true, ptr, std::move(rd));
    case CryptMethod::kAESV3:
      break;
  }
  return std::make_unique<cbcReader>(key, std::move(rd));
}

std::unique_ptr<ReadCloser> decryptStream(std::string_view key, bool useAES, objptr ptr,
                                          std::unique_ptr<ReadCloser> rd) {
  std::string k = cryptKey(key, useAES, ptr);
  if (useAES)
    return std::make_unique<cbcReader>(k, std::move(rd));
  return std::make_unique<rc4Reader>(k, std::move(rd));
}

namespace {

// The text form of an encryption dictionary with its strings in hexadecimal: /O, /U and their
// kin are binary, and a message must not carry the file's raw bytes to a terminal.
std::string safeForm(const Object& x) {
  if (const std::string* s = x.get<std::string>()) {
    std::string out = "<";
    for (char c : *s)
      out += fmt::format("{:02x}", static_cast<uint8_t>(c));
    return out + ">";
  }
  if (const auto* d = x.get<std::shared_ptr<const dict>>()) {
    std::string out = "<<";
    for (const auto& [k, v] : (*d)->m) {
      out += out.size() > 2 ? " " : "";
      out += objfmt(Object(name{k}));
      out += ' ';
      out += safeForm(v);
    }
    return out + ">>";
  }
  if (const auto* a = x.get<std::shared_ptr<const array>>()) {
    std::string out = "[";
    for (const Object& e : **a) {
      out += out.size() > 1 ? " " : "";
      out += safeForm(e);
    }
    return out + "]";
  }
  return objfmt(x);
}

Error versionError(int64_t v, const std::shared_ptr<const dict>* encp) {
  return Error(fmt::format("unsupported PDF: encryption version V={}; {}", v,
                           encp != nullptr ? safeForm(Object(*encp)) : objfmt(Object())));
}

// The file key of a 256-bit (version 5) dictionary, revisions 5 and 6, for `password` as the
// user password.
Error key256(const dict* enc, const std::shared_ptr<const dict>* encp, const std::string& password,
             std::string* key, CryptMethod* str, CryptMethod* stm) {
  int64_t rev = intEntry(enc, "R", 0);
  if (rev < 2)
    return Error(fmt::format("malformed PDF: encryption revision R={}", rev));
  if (rev != 5 && rev != 6)
    return Error(fmt::format("unsupported PDF: encryption revision R={}", rev));
  if (!cryptFilters(enc, 5, str, stm))
    return versionError(5, encp);
  const Object* uo = entry(enc, "U");
  const Object* ueo = entry(enc, "UE");
  const std::string* u = uo != nullptr ? uo->get<std::string>() : nullptr;
  const std::string* ue = ueo != nullptr ? ueo->get<std::string>() : nullptr;
  if (u == nullptr || u->size() < 48 || ue == nullptr || ue->size() < 32) {
    return Error("malformed PDF: missing O= or U= encryption parameters");
  }
  // Passwords of this handler are UTF-8, at most 127 bytes.
  std::string pw = password.substr(0, std::min<size_t>(password.size(), 127));
  int r = static_cast<int>(rev);
  if (hash256(r, pw, u->substr(32, 8), "") != u->substr(0, 32))
    return ErrInvalidPassword();
  std::string ik = hash256(r, pw, u->substr(40, 8), "");
  std::string out(32, '\0');
  uint8_t iv[16] = {};
  aesKey(ik).cbcDecrypt(iv, 32, reinterpret_cast<uint8_t*>(out.data()), bytes(*ue));
  *key = out;
  return Error();
}

}  // namespace

namespace {

// `v` with the references inside its dictionaries followed, `depth` levels down: writers put
// /CF, a crypt filter or /O in objects of their own. The strings of an encryption dictionary
// are never encrypted, so they can be read before the key is known.
Object directObject(const Value& v, int depth) {
  if (depth <= 0 || v.Kind() != ValueKind::Dict)
    return v.data();
  auto d = std::make_shared<dict>();
  const std::vector<std::string> keys = v.Keys().value_or(std::vector<std::string>{});
  for (const std::string& k : keys)
    d->m.emplace(k, directObject(v.Key(k), depth - 1));
  return Object(std::shared_ptr<const dict>(std::move(d)));
}

// The key length in bits that the RC4 crypt filters of a version-4 dictionary give (their
// Length counts bytes in most writers and bits in some), or 0 when none says.
int64_t rc4FilterBits(const dict* encrypt) {
  const Object* cf = entry(encrypt, "CF");
  const auto* cfd = cf != nullptr ? cf->get<std::shared_ptr<const dict>>() : nullptr;
  if (cfd == nullptr)
    return 0;
  for (const char* key : {"StmF", "StrF"}) {
    const std::string* fname = nameEntry(encrypt, key);
    const Object* filt = fname != nullptr ? entry(cfd->get(), *fname) : nullptr;
    const auto* fd = filt != nullptr ? filt->get<std::shared_ptr<const dict>>() : nullptr;
    const std::string* cfm = fd != nullptr ? nameEntry(fd->get(), "CFM") : nullptr;
    if (cfm == nullptr || *cfm != "V2")
      continue;
    int64_t n = intEntry(fd->get(), "Length", 0);
    if (n >= 5 && n <= 16)
      return n * 8;
    if (n >= 40 && n <= 128 && n % 8 == 0)
      return n;
  }
  return 0;
}

}  // namespace

Error Reader::initEncrypt(const std::string& password) {
  Object enc_o = directObject(Trailer().Key("Encrypt"), 3);
  const auto* encp = enc_o.get<std::shared_ptr<const dict>>();
  const dict* enc = encp != nullptr ? encp->get() : nullptr;

  const Object* filter = entry(enc, "Filter");
  const name* fname = filter != nullptr ? filter->get<name>() : nullptr;
  if (fname == nullptr || fname->s != "Standard") {
    return Error(fmt::format("unsupported PDF: encryption filter {}",
                             filter != nullptr ? objfmt(*filter) : objfmt(Object())));
  }
  const Object* em = entry(enc, "EncryptMetadata");
  const bool* clear_meta = em != nullptr ? em->get<bool>() : nullptr;
  bool encrypt_metadata = clear_meta == nullptr || *clear_meta;
  int64_t v = intEntry(enc, "V", 0);
  if (v == 5) {
    std::string key;
    CryptMethod str = CryptMethod::kNone;
    CryptMethod stm = CryptMethod::kNone;
    if (Error err = key256(enc, encp, password, &key, &str, &stm)) {
      // As below: a document with nothing of its own encrypted opens without the password.
      if (err.Code() == ErrorCode::kInvalidPassword && str == CryptMethod::kNone &&
          stm == CryptMethod::kNone) {
        encrypt_metadata_ = encrypt_metadata;
        return Error();
      }
      return err;
    }
    key_ = key;
    str_method_ = str;
    stm_method_ = stm;
    encrypt_metadata_ = encrypt_metadata;
    return Error();
  }
  // Only version 2 takes its key length from the dictionary's Length; as other readers do,
  // version 1 keys are 40 bits and version 4 keys 128 unless its RC4 filter says otherwise,
  // whatever Length holds.
  int64_t bits = 40;
  if (v == 2) {
    bits = intEntry(enc, "Length", 0);
    if (bits == 0)
      bits = 40;
    if (bits % 8 != 0 || bits < 40 || bits > 128) {
      return Error(fmt::format("malformed PDF: {}-bit encryption key", bits));
    }
  } else if (v == 4) {
    bits = rc4FilterBits(enc);
    if (bits == 0)
      bits = 128;
  }
  CryptMethod str = CryptMethod::kRC4;
  CryptMethod stm = CryptMethod::kRC4;
  if (!(v == 1 || v == 2 || (v == 4 && cryptFilters(enc, 4, &str, &stm))))
    return versionError(v, encp);
  // A trailer without an identifier hashes an empty one in, as other readers do.
  const Object* id = entry(trailer_.get(), "ID");
  const auto* ida = id != nullptr ? id->get<std::shared_ptr<const array>>() : nullptr;
  const std::string* id0_p =
      ida != nullptr && !(*ida)->empty() ? (**ida)[0].get<std::string>() : nullptr;
  const std::string no_id;
  const std::string* id0 = id0_p != nullptr ? id0_p : &no_id;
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
  if (rev == 4 && !encrypt_metadata)
    in += std::string(4, '\xFF');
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

  bool unlocked = false;
  if (rev == 2) {
    unlocked = rc4(key, padView()) == *u;
  } else {
    std::string x = rc4(key, md5(padView() + *id0));
    for (int i = 1; i <= 19; i++) {
      std::string k2 = key;
      for (char& c : k2)
        c = static_cast<char>(static_cast<uint8_t>(c) ^ i);
      x = rc4(k2, x);
    }
    unlocked = x.compare(0, 16, *u, 0, 16) == 0;
  }
  if (!unlocked) {
    // A document whose strings and streams are all in clear (only its attachments are
    // encrypted, /AuthEvent /EFOpen) is read without the password, as viewers do; its key
    // is not needed.
    if (str == CryptMethod::kNone && stm == CryptMethod::kNone) {
      encrypt_metadata_ = encrypt_metadata;
      return Error();
    }
    return ErrInvalidPassword();
  }
  key_ = key;
  str_method_ = str;
  stm_method_ = stm;
  encrypt_metadata_ = encrypt_metadata;
  return Error();
}

}  // namespace pdf
