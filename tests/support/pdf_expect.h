#pragma once

// Test helpers for the PDF reader: the whole message of a raised ParseError, and readers over
// bytes in memory.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pdf/reader.h"

namespace testing_pdf {

/// Expects `fn()` to raise pdf::ParseError whose message is exactly `message`.
template <typename Fn>
void ExpectParseError(Fn&& fn, const std::string& message) {
  try {
    fn();
    ADD_FAILURE() << "no ParseError; expected \"" << message << "\"";
  } catch (const pdf::ParseError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

/// Opens `bytes` as a document; the error of opening goes to `err`.
inline std::unique_ptr<pdf::Reader> OpenBytes(const std::string& bytes, Error* err) {
  std::unique_ptr<pdf::Reader> r;
  auto size = static_cast<int64_t>(bytes.size());
  *err = pdf::NewReader(std::make_unique<pdf::MemorySource>(bytes), size, &r);
  return r;
}

/// Opens `bytes`, failing the test when opening fails.
inline std::unique_ptr<pdf::Reader> MustOpen(const std::string& bytes) {
  Error err;
  auto r = OpenBytes(bytes, &err);
  EXPECT_FALSE(err) << err.Message();
  return r;
}

/// The message of opening `bytes`, empty on success.
inline std::string OpenError(const std::string& bytes) {
  Error err;
  OpenBytes(bytes, &err);
  return err.Message();
}

/// Reads all of a stream value's data; the read error (other than the end) goes to `err`.
inline std::string ReadStream(const pdf::Value& v, std::string* err = nullptr) {
  auto rd = v.Reader();
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    Error e;
    size_t n = rd->Read(buf, sizeof buf, &e);
    out.append(reinterpret_cast<const char*>(buf), n);
    if (e) {
      if (err != nullptr && !pdf::isEOF(e))
        *err = e.Message();
      break;
    }
    if (n == 0)
      break;
  }
  return out;
}

}  // namespace testing_pdf
