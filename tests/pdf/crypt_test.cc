// Tests of the standard security handler (pdf/crypt).

#include "pdf/crypt.h"

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>

#include "pdf/reader.h"
#include "support/pdf_builder.h"
#include "support/pdf_expect.h"

namespace pdf {
namespace {

using testing_pdf::ExpectParseError;
using testing_pdf::OpenError;
using testing_pdf::PdfBuilder;

// Fixtures live under the directory named by QEB_SOURCE_DIR, or under the working directory when
// that variable is unset.
std::string fixture(const std::string& name) {
  const char* dir = std::getenv("QEB_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/tests/testdata/pdf/" + name;
}

// Two lower-case hex digits per byte; the cast to uint8_t keeps bytes above 0x7f from formatting
// as negative numbers.
std::string hex(std::string_view s) {
  std::string out;
  for (char c : s)
    out += fmt::format("{:02x}", static_cast<uint8_t>(c));
  return out;
}

TEST(Crypto, KnownAnswers) {
  EXPECT_EQ(hex(md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // RFC 6229 test vector: key 0102030405, first keystream bytes.
  EXPECT_EQ(hex(rc4("\x01\x02\x03\x04\x05", std::string(8, '\0'))), "b2396305f03dc027");
}

// The object key is cut to the file key's length plus five, at most 16: 5 bytes give 10, 6 give 11
// and 16 give 16, and AES keys are also 16.
TEST(Crypto, ObjectKeys) {
  std::string key(5, '\x11');
  EXPECT_EQ(cryptKey(key, false, objptr{7, 0}).size(), 10u);
  EXPECT_EQ(cryptKey(std::string(6, '\x11'), false, objptr{7, 0}).size(), 11u);
  EXPECT_EQ(cryptKey(std::string(16, '\x11'), false, objptr{7, 0}).size(), 16u);
  EXPECT_EQ(cryptKey(std::string(16, '\x11'), true, objptr{7, 0}).size(), 16u);
  // The hashed input is the file key, then object number 7 as three little-endian bytes and
  // generation 0 as two. AES appends "sAlT" and keeps the whole digest.
  std::string in = key + std::string("\x07\x00\x00\x00\x00", 5);
  EXPECT_EQ(cryptKey(key, false, objptr{7, 0}), md5(in).substr(0, 10));
  EXPECT_EQ(cryptKey(key, true, objptr{7, 0}), md5(in + "sAlT"));
}

// An AES string is a 16-byte IV followed by the ciphertext. Fewer than 16 bytes fail, and exactly
// 16 bytes are an IV alone and decrypt to nothing.
TEST(Crypto, AesStringPadding) {
  std::string key(16, '\x22');
  ExpectParseError(
      [&] {
        decryptString(key, true, objptr{1, 0}, "short");
      },
      "Encrypted text shorter that AES block size");
  EXPECT_EQ(decryptString(key, true, objptr{1, 0}, std::string(16, 'i')), "");
  std::string okey = cryptKey(key, true, objptr{1, 0});
  // Encrypts under the object key in CBC mode with a zero IV and puts that IV in front, the layout
  // decryptString reads. The plaintext must already be a whole number of blocks, since nothing is
  // padded here.
  auto encryptBlock = [&](std::string plain) {
    aes128_ctx aes;
    aes128_set_encrypt_key(&aes, reinterpret_cast<const uint8_t*>(okey.data()));
    uint8_t iv[16] = {};
    std::string out(plain.size(), '\0');
    cbc_encrypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, iv, plain.size(),
                reinterpret_cast<uint8_t*>(out.data()),
                reinterpret_cast<const uint8_t*>(plain.data()));
    return std::string(16, '\0') + out;
  };
  // A block of sixteen 0x10 bytes is all padding and leaves nothing. A last byte of 0x01 drops one
  // byte and leaves the fifteen letters.
  EXPECT_EQ(decryptString(key, true, objptr{1, 0}, encryptBlock(std::string(16, '\x10'))), "");
  EXPECT_EQ(decryptString(key, true, objptr{1, 0},
                          encryptBlock(std::string(15, 'a') + std::string(1, '\x01'))),
            std::string(15, 'a'));
  // Padding that cannot be right is left in place.
  EXPECT_EQ(decryptString(key, true, objptr{1, 0}, encryptBlock(std::string(16, 'b'))),
            std::string(16, 'b'));
}

// Each fixture either opens, and then its first outline title must decode, or fails with the
// listed message. An empty message means the open must succeed.
TEST(Encrypt, Fixtures) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"rc4-40-empty-user-pw.pdf", ""},
      {"rc4-128-empty-user-pw.pdf", ""},
      {"aes128-empty-user-pw.pdf", ""},
      {"aes128-cleartext-metadata.pdf", ""},
      {"rc4-128-user-pw.pdf", "encrypted PDF: invalid password"},
      {"rc4-v4-empty-user-pw.pdf", ""},
      {"aes256-empty-user-pw.pdf", ""},
      {"aes256-r5-empty-user-pw.pdf", ""},
      {"aes256-objstm.pdf", ""},
      {"aes256-user-pw.pdf", "encrypted PDF: invalid password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<Reader> r;
    Error err = Open(fixture(c.file), &r);
    EXPECT_EQ(err.Message(), c.message);
    // Callers that would ask for a password go by the code, never by the text.
    EXPECT_EQ(err.Code() == ErrorCode::kInvalidPassword,
              std::string(c.message) == "encrypted PDF: invalid password");
    // A reader is handed back exactly when the open succeeded.
    EXPECT_EQ(r != nullptr, std::string(c.message).empty());
    // Titles are encrypted strings (or sit in an encrypted object stream).
    if (r) {
      EXPECT_EQ(r->Outline().Child.at(0).Title, "Глава 1");
    }
  }
}

// The password callback is asked in turn until a password unlocks the file. "wrong" fails and
// "user" works, so next ends at 2 and the empty password is never tried.
TEST(Encrypt, PasswordSourceUnlocks) {
  std::unique_ptr<Reader> r;
  Error err;
  auto f = std::make_unique<FileSource>(fixture("rc4-128-user-pw.pdf"), &err);
  ASSERT_FALSE(err);
  // The size is read before f is moved into the reader.
  int64_t size = f->size(&err);
  std::vector<std::string> tries = {"wrong", "user", ""};
  size_t next = 0;
  err = NewReaderEncrypted(
      std::move(f), size, [&] { return tries[next++]; }, &r);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(r->Outline().Child.at(0).Title, "Глава 1");
}

// r is reused across both opens. A 40-bit RC4 file gives a 5-byte file key and no AES, while
// AES-128 gives 16 bytes.
TEST(Encrypt, KeyLengths) {
  std::unique_ptr<Reader> r;
  ASSERT_FALSE(Open(fixture("rc4-40-empty-user-pw.pdf"), &r));
  EXPECT_EQ(r->fileKey().size(), 5u);
  EXPECT_FALSE(r->aes());
  ASSERT_FALSE(Open(fixture("aes128-empty-user-pw.pdf"), &r));
  EXPECT_EQ(r->fileKey().size(), 16u);
  EXPECT_TRUE(r->aes());
}

// A document whose trailer names the encryption dictionary `enc`.
std::string encrypted(const std::string& enc, const std::string& id = "/ID [<00112233> <00>]") {
  // The default ID gives the key a four-byte first identifier; an empty id leaves the trailer with
  // no /ID at all.
  return PdfBuilder()
      .Obj(1, "<</Type /Catalog>>")
      .Obj(2, enc)
      .Build("/Root 1 0 R /Encrypt 2 0 R " + id);
}

TEST(Encrypt, DictionaryErrors) {
  // o32 is a 64-digit hex string, 32 bytes, the O and U size accepted here. Cases carrying it get
  // past the structural checks and end at the password check.
  const std::string o32 = "<" + std::string(64, '0') + ">";
  const std::string ou = " /O " + o32 + " /U " + o32;
  struct Case {
    std::string enc;
    std::string id;
    std::string message;
  };
  const std::string id = "/ID [<00112233> <00>]";
  // Unsupported versions echo the dictionary with its keys sorted, so V=5 appears after /R 6.
  // One-byte O and U values count as missing. Key lengths of 41 and 256 bits are refused, and R=1
  // is malformed while R=5 under V 2 is unsupported.
  const Case cases[] = {
      {"<</Filter /Other>>", id, "unsupported PDF: encryption filter /Other"},
      {"<<>>", id, "unsupported PDF: encryption filter <nil>"},
      {"<</Filter /Standard /Length 41 /V 2 /R 3>>", id, "malformed PDF: 41-bit encryption key"},
      {"<</Filter /Standard /Length 256 /V 2 /R 3>>", id, "malformed PDF: 256-bit encryption key"},
      {"<</Filter /Standard /V 5 /R 6>>", id,
       "unsupported PDF: encryption version V=5; <</Filter /Standard /R 6 /V 5>>"},
      {"<</Filter /Standard /V 5 /R 7>>", id, "unsupported PDF: encryption revision R=7"},
      {"<</Filter /Standard /V 5 /R 6 /StmF /Identity /StrF /Identity /CF <<>> /U <00>>>", id,
       "malformed PDF: missing O= or U= encryption parameters"},
      {"<</Filter /Standard /V 4 /R 4 /CF <</StdCF <</CFM /AESV3>>>> /StmF /StdCF /StrF /StdCF>>",
       id,
       "unsupported PDF: encryption version V=4; <</CF <</StdCF <</CFM /AESV3>>>> /Filter "
       "/Standard /R 4 /StmF /StdCF /StrF /StdCF /V 4>>"},
      // Without an identifier an empty one is hashed in, so the checks go on.
      {"<</Filter /Standard /V 2 /R 3>>", "",
       "malformed PDF: missing O= or U= encryption parameters"},
      {"<</Filter /Standard /V 2 /R 1>>", id, "malformed PDF: encryption revision R=1"},
      {"<</Filter /Standard /V 2 /R 5>>", id, "unsupported PDF: encryption revision R=5"},
      {"<</Filter /Standard /V 2 /R 3 /O <00> /U <00>>>", id,
       "malformed PDF: missing O= or U= encryption parameters"},
      {"<</Filter /Standard /V 2 /R 3" + ou + ">>", id, "encrypted PDF: invalid password"},
      {"<</Filter /Standard /V 1 /R 2" + ou + ">>", id, "encrypted PDF: invalid password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(OpenError(encrypted(c.enc, c.id)), c.message);
  }
}

// v4 builds a V=4 dictionary with one crypt filter, StdCF, whose entries are `cf`, and names the
// filters for streams and strings.
TEST(Encrypt, V4CryptFilterRules) {
  const std::string id = "/ID [<00112233> <00>]";
  auto v4 = [&](const std::string& cf, const std::string& stm, const std::string& str) {
    return OpenError(encrypted("<</Filter /Standard /V 4 /R 4 /Length 128 /CF <</StdCF " + cf +
                               ">> /StmF /" + stm + " /StrF /" + str + ">>"));
  };
  const std::string version = "unsupported PDF: encryption version V=4";
  // Accepted set-ups reach the O/U check.
  const std::string passes = "malformed PDF: missing O= or U= encryption parameters";
  EXPECT_EQ(v4("<</CFM /AESV2>>", "StdCF", "StdCF"), passes);
  EXPECT_EQ(v4("<</CFM /AESV2 /Length 16 /AuthEvent /DocOpen>>", "StdCF", "StdCF"), passes);
  // The filter's Length, in bits or bytes, is not needed; RC4 and Identity are known methods.
  EXPECT_EQ(v4("<</CFM /AESV2 /Length 128>>", "StdCF", "StdCF"), passes);
  EXPECT_EQ(v4("<</CFM /V2 /Length 5>>", "StdCF", "StdCF"), passes);
  EXPECT_EQ(v4("<</CFM /AESV2>>", "StdCF", "Identity"), passes);
  EXPECT_EQ(v4("<</CFM /AESV2>>", "Identity", "Identity"), passes);
  // Three set-ups stop at the version check: an EFOpen AuthEvent on the stream and string filter,
  // a filter name missing from CF, and a filter with no CFM. Only the start of the message is
  // compared, because the dictionary echo follows it.
  EXPECT_EQ(v4("<</CFM /AESV2 /AuthEvent /EFOpen>>", "StdCF", "StdCF").substr(0, version.size()),
            version);
  EXPECT_EQ(v4("<</CFM /AESV2>>", "Other", "Other").substr(0, version.size()), version);
  EXPECT_EQ(v4("<<>>", "StdCF", "StdCF").substr(0, version.size()), version);
}

// A document encrypted with RC4 under the empty user password as a writer makes it, with the
// key computed by the standard's algorithms: object 3 holds the string "secret".
struct Rc4Document {
  // Written as /R; 2 takes the one-pass U value, and any other value takes the 20-pass one.
  int rev = 3;
  // Bytes of the MD5 digest kept as the file key: 5 for 40 bits, 16 for 128.
  size_t key_bytes = 16;
  std::string id0;            // the first file identifier hashed into the key
  std::string enc;            // entries of the encryption dictionary besides /O /U /P /R
  std::string trailer;        // entries of the trailer besides /Root and /Encrypt
  std::string object4 = "0";  // for entries that refer to an object of their own

  std::string Build() const {
    const std::string pad(reinterpret_cast<const char*>(passwordPad), 32);
    const std::string o(32, 'O');
    const std::string p("\xfc\xff\xff\xff", 4);  // -4
    // The file key hashes the padded empty password, O, P as four little-endian bytes and id0, in
    // that order; an empty id0 adds nothing.
    std::string digest = md5(pad + o + p + id0);
    std::string key = digest.substr(0, key_bytes);
    std::string u;
    if (rev == 2) {
      u = rc4(key, pad);
    } else {
      // From revision 3 on, the key is rehashed 50 times, keeping key_bytes bytes each time.
      for (int i = 0; i < 50; i++)
        key = md5(key).substr(0, key_bytes);
      // U starts as RC4 of MD5(pad + id0), which is 16 bytes. It then takes 19 more RC4 passes,
      // each keyed by the file key with every byte XORed with the pass number.
      u = rc4(key, md5(pad + id0));
      for (int i = 1; i <= 19; i++) {
        std::string k = key;
        for (char& c : k)
          c = static_cast<char>(static_cast<uint8_t>(c) ^ i);
        u = rc4(k, u);
      }
      // The 16 computed bytes are followed by 16 zero bytes to fill the 32-byte U entry.
      u += std::string(16, '\0');
    }
    // Object 3's string is encrypted with the RC4 key for object 3, generation 0, so reading it
    // back tests the whole derivation.
    std::string secret = rc4(cryptKey(key, false, objptr{3, 0}), "secret");
    return PdfBuilder()
        .Obj(1, "<</Type /Catalog>>")
        .Obj(2, fmt::format("<</Filter /Standard /R {} /O <{}> /U <{}> /P -4 {}>>", rev, hex(o),
                            hex(u), enc))
        .Obj(3, "<" + hex(secret) + ">")
        .Obj(4, object4)
        .Build("/Root 1 0 R /Encrypt 2 0 R " + trailer);
  }
};

// Shapes other readers open: each must give the secret back.
TEST(Encrypt, ShapesOtherReadersOpen) {
  // Fields are rev, key_bytes, id0, enc, trailer and object4, in that order. A V=4 RC4 filter
  // Length of 5 and one of 40 must both give a 5-byte key. A top-level Length of 7 must not stop a
  // 16-byte filter. "/V 4 0 R" refers to object 4, which holds 2.
  const std::string id = "/ID [<0102> <0102>]";
  // A format pattern whose {} takes the filter's Length, so it goes through fmt::runtime.
  const std::string rc4_cf = "/StmF /StdCF /StrF /StdCF /CF <</StdCF <</CFM /V2 /Length {}>>>>";
  struct Case {
    const char* what;
    Rc4Document doc;
  } cases[] = {
      {"no /ID in the trailer", {3, 16, "", "/V 2 /Length 128", ""}},
      {"no /ID, revision 2", {2, 5, "", "/V 1", ""}},
      {"version 4 RC4 filter of 5 bytes",
       {4, 5, "\x01\x02", "/V 4 " + fmt::format(fmt::runtime(rc4_cf), 5), id}},
      {"version 4 RC4 filter of 40 bits",
       {4, 5, "\x01\x02", "/V 4 " + fmt::format(fmt::runtime(rc4_cf), 40), id}},
      {"version 4 with a Length out of range",
       {4, 16, "\x01\x02", "/V 4 /Length 7 " + fmt::format(fmt::runtime(rc4_cf), 16), id}},
      {"version 2 with /V and /O as references",
       {3, 16, "\x01\x02", "/V 4 0 R /Length 128", id, "2"}},
      {"crypt filters in an object of their own",
       {4, 16, "\x01\x02", "/V 4 /StmF /StdCF /StrF /StdCF /CF 4 0 R", id,
        "<</StdCF <</CFM /V2>>>>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = testing_pdf::MustOpen(c.doc.Build());
    ASSERT_TRUE(r);
    // RawString gives the string after decryption, which must equal the plaintext that Build
    // encrypted.
    EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "secret");
  }
}

// Only the attachments are encrypted: the document opens without their password, and its
// strings are read as they stand.
TEST(Encrypt, AttachmentsOnlyOpenWithoutPassword) {
  // o32 is 32 bytes in hex and u48 is 48 bytes.
  const std::string o32 = "<" + std::string(64, '1') + ">";
  const std::string u48 = "<" + std::string(96, '2') + ">";
  // For both version 4 and version 5, streams and strings use Identity and only EFF names the
  // EFOpen filter, so object 3's literal string is read as written.
  for (const char* vr : {"/V 4 /R 4", "/V 5 /R 6"}) {
    SCOPED_TRACE(vr);
    // vr[3] is the version digit after "/V ".
    const std::string& u = vr[3] == '4' ? o32 : u48;  // 32 bytes, or 48 for 256-bit keys
    std::string f =
        PdfBuilder()
            .Obj(1, "<</Type /Catalog>>")
            .Obj(2, std::string("<</Filter /Standard ") + vr + " /O " + o32 + " /U " + u + " /OE " +
                        o32 + " /UE " + o32 +
                        " /P -4 /StmF /Identity /StrF /Identity /EFF /StdCF /CF <</StdCF "
                        "<</CFM /AESV2 /AuthEvent /EFOpen>>>>>>")
            .Obj(3, "(in clear)")
            .Build("/Root 1 0 R /Encrypt 2 0 R /ID [<0102> <0102>]");
    auto r = testing_pdf::MustOpen(f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resolve({}, objptr{3, 0}).RawString(), "in clear");
  }
}

// The binary strings of the dictionary are shown in hexadecimal, never as their bytes.
TEST(Encrypt, MessagesCarryNoRawBytes) {
  std::string binary = "\x1b]0;owned\x07\xff\xfe";
  // The invalid version makes the error echo the dictionary, with the O string's raw bytes written
  // in hex and the escaped name kept as written.
  std::string msg =
      OpenError(encrypted("<</Filter /Standard /V 9 /R 3 /O (" + binary + ") /Bad#1b#ff /x>>"));
  EXPECT_EQ(msg,
            "unsupported PDF: encryption version V=9; <</Bad#1b#ff /x /Filter /Standard /O "
            "<1b5d303b6f776e656407fffe> /R 3 /V 9>>");
}

}  // namespace
}  // namespace pdf
