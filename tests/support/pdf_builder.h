#pragma once

// Builds small PDF files in memory for tests, computing the cross-reference offsets.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testing_pdf {

class PdfBuilder {
 public:
  explicit PdfBuilder(std::string header = "%PDF-1.7\n") : header_(std::move(header)) {}

  /// Object `id` with `body` between "obj" and "endobj".
  PdfBuilder& Obj(int id, const std::string& body, int gen = 0);
  /// Stream object `id`: `dict_entries` inside << >> followed by /Length and the data.
  PdfBuilder& Stream(int id, const std::string& dict_entries, const std::string& data);
  /// Bytes written verbatim after the objects (before the cross-reference data).
  PdfBuilder& Raw(const std::string& text);
  /// Object stream `id` holding `members` (number, body) in order; BuildXrefStream lists each
  /// member as compressed in it.
  PdfBuilder& ObjStm(int id, const std::vector<std::pair<int, std::string>>& members);
  /// Lists object `id` as member `index` of stream `stream_id` in BuildXrefStream, whatever
  /// that stream is (a damaged file's claim).
  PdfBuilder& InStream(int id, int stream_id, int index);

  /// The file with a classic table and a trailer of `trailer_entries` (plus /Size unless given).
  std::string Build(const std::string& trailer_entries) const;
  /// The file with a cross-reference stream (object `xref_id`, uncompressed, /W [1 4 2]) whose
  /// dictionary adds `trailer_entries`.
  std::string BuildXrefStream(int xref_id, const std::string& trailer_entries) const;

  /// Byte offset of object `id` in the built file.
  size_t Offset(int id) const;
  /// The objects part alone (header and objects) as Build writes it.
  std::string Body() const;

 private:
  struct Entry {
    int gen;
    std::string text;
  };
  std::string header_;
  std::map<int, Entry> objs_;
  std::map<int, std::pair<int, int>> compressed_;  // id -> (stream, index)
  std::string raw_;
};

/// zlib-compresses `data`.
std::string Deflate(const std::string& data);

}  // namespace testing_pdf
