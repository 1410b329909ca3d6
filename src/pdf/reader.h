#pragma once

// The PDF reader: opening a document, its cross-reference data and the resolution of
// references. Reader owns its byte source. Opening returns errors; lookups made later through
// Value, Page and Outline raise ParseError when they meet a malformed object.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "pdf/byte_source.h"
#include "pdf/crypt.h"
#include "pdf/error.h"
#include "pdf/page.h"
#include "pdf/value.h"

namespace pdf {

/// Object numbers at or above this bound are rejected as malformed (the common implementation
/// limit on indirect objects).
inline constexpr int64_t kMaxObjects = 8388608;

/// One cross-reference entry.
struct xref {
  objptr ptr;
  bool inStream = false;
  objptr stream;
  int64_t offset = 0;
};

/// A source of passwords to try; an empty result means there are no more.
using PasswordSource = std::function<std::string()>;

class buffer;

class Reader {
 public:
  Reader(std::unique_ptr<ByteSource> f, int64_t end);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// The trailer dictionary of the newest cross-reference section.
  Value Trailer();
  /// The page count of the page tree; 0 when absent.
  int64_t NumPage();
  /// Page `num` (from 1); a Page with a null V when there is none.
  pdf::Page Page(int64_t num);
  /// The outline tree; its root stands for the outline dictionary itself.
  pdf::Outline Outline();
  /// The number (from 1) of the page equal to `p`, or 0.
  int64_t GetPageNum(const pdf::Page& p);
  /// The explicit destination array of an outline item or a link annotation: its Dest, or the
  /// D of its GoTo action, with named destinations looked up. A null value when there is none.
  Value Destination(const Value& item);

  /// Why the cross-reference data was rebuilt by scanning the file (the failure met reading it
  /// as written); empty when it was read as written.
  const std::string& Repaired() const { return repaired_; }

  /// Turns `x`, read inside object `parent`, into a Value, following a reference.
  Value resolve(objptr parent, const Object& x);

  // Cross-reference reading; public for the opening code and tests.
  const std::vector<xref>& xrefTable() const { return xref_; }
  /// The raw bytes [offset, offset+length) of the file, ending early at its end.
  std::unique_ptr<ReadCloser> rawSection(int64_t offset, int64_t length) {
    return newSectionReader(f_.get(), offset, length > 0 ? length : 0);
  }
  const std::string& fileKey() const { return key_; }
  bool aes() const {
    return stm_method_ == CryptMethod::kAESV2 || stm_method_ == CryptMethod::kAESV3;
  }
  CryptMethod streamMethod() const { return stm_method_; }
  /// False when the document leaves its metadata streams in clear.
  bool encryptMetadata() const { return encrypt_metadata_; }

 private:
  friend Error NewReaderEncrypted(std::unique_ptr<ByteSource> f, int64_t size,
                                  const PasswordSource& pw, std::unique_ptr<Reader>* out);
  // An intermediate node of the page tree with its kids read once.
  struct PageNode {
    enum Kind { kOther, kPage, kPages };
    struct Kid {
      Kind kind;
      int64_t count;
      Value v;
    };
    Value self;  // keeps the node's dictionary alive
    std::vector<Kid> kids;
    std::vector<int64_t> prefix;  // prefix[j]: pages before kid j
    bool usable = false;          // every count is known and none is negative
  };

  Error initEncrypt(const std::string& password);
  // Rebuilding damaged cross-reference data (repair.cc). rebuild() scans the file and keeps the
  // old table when the scan finds no catalog; objects of object streams wait for the key of an
  // encrypted file (obj_stms_pending_).
  bool rebuild(const std::string& why);
  bool scanObjects();
  bool scanObjectStreams();
  Error readXrefAtEnd();
  Object loadObject(objptr p, const xref& e);
  Error readXref(buffer& b);
  Error readXrefStream(buffer& b, int64_t start);
  pdf::Outline buildOutline(const Value& entry, int depth, std::unordered_set<const void*>& seen,
                            int64_t* entries);
  Value resolveDest(Value dest);
  Value lookupNameTree(const Value& root, const std::string& key);
  const PageNode* pageNode(const Value& node);
  void buildPageIndex();
  void indexNames(const Value& node, const std::string* lo, const std::string* hi, int depth,
                  std::unordered_set<const void*>& seen);
  struct StreamData {
    std::shared_ptr<const std::string> data;  // decoded contents; null when too big to keep
    Error err;                                // how the contents ended
    bool too_big = false;
    // Header pairs: the offset of the first pair for each object number.
    std::shared_ptr<const std::unordered_map<uint32_t, int64_t>> offsets;
    bool zero_tail = false;   // the header ran out: every further pair reads as (0, 0)
    bool parsed_all = false;  // (too big to keep) its objects were read in one pass
  };
  StreamData objectStreamData(const Value& s);
  // The data of object stream `s`; kept data is read from offset `from` on, at no cost for
  // what lies before it, and `*start` (when given) is told where the source begins.
  std::unique_ptr<ReadCloser> streamSource(const Value& s, const StreamData& sd, int64_t from = 0,
                                           int64_t* start = nullptr);
  Object objectFromStream(objptr parent, objptr p, const xref& e);
  void parseWholeStream(const Value& s, const StreamData& sd, int64_t first);

  std::unique_ptr<ByteSource> f_;
  int64_t end_;
  std::vector<xref> xref_;
  std::shared_ptr<const dict> trailer_;
  objptr trailerptr_;
  std::string key_;
  CryptMethod str_method_ = CryptMethod::kNone;
  CryptMethod stm_method_ = CryptMethod::kNone;
  bool encrypt_metadata_ = true;
  std::string repaired_;
  bool repair_tried_ = false;
  bool obj_stms_pending_ = false;
  std::vector<objptr> scan_obj_stms_;
  std::vector<objptr> scan_catalogs_;

  // Caches. The file does not change while it is open, so a resolved object, a decoded object
  // stream or a page-tree walk gives the same answer every time.
  std::unordered_map<uint64_t, Object> objects_;
  std::unordered_map<uint64_t, StreamData> streams_;
  std::list<uint64_t> stream_order_;
  size_t stream_bytes_ = 0;
  std::unordered_map<const void*, std::unique_ptr<PageNode>> page_nodes_;
  bool page_index_built_ = false;
  std::vector<Value> page_list_;  // Page(i).V for i = 1 .. page_list_.size()
  std::unordered_map<uint64_t, std::vector<int64_t>> page_index_;  // by object reference
  int64_t page_index_stop_ = 0;  // the first page number not indexed (0: all indexed)
  bool name_tree_indexed_ = false;
  // Every name a lookup reaches, its first occurrence: the Names array and the value's index.
  std::unordered_map<std::string, std::pair<Value, int64_t>> name_tree_;

  // The last walk of Page: one level per intermediate node on the way down, so that the walk
  // for the next page number starts where the two ways part.
  struct WalkLevel {
    Value node;
    const void* id;
    int64_t n;      // the 0-based page number within this node
    int64_t count;  // the node's Count
    int64_t hi;     // the chosen kid holds the numbers below this one
    // For a node walked kid by kid: the chosen kid and the pages of the kids before it (-1 for
    // none kept), where the walk for a later page goes on instead of reading every kid again.
    int64_t kid = 0;
    int64_t before = -1;
  };
  std::vector<WalkLevel> walk_;
  std::unordered_set<const void*> walk_ids_;  // the ids of walk_
  int64_t walk_num_ = 0;                      // the page the walk found; 0 when none is kept
  Value walk_page_;                           // and that page
};

/// Opens the PDF file at `path` and reads its cross-reference data. Returns an error, and no
/// Reader, when the file cannot be read or is malformed; never throws.
Error Open(const std::string& path, std::unique_ptr<Reader>* out);
/// A Reader over `f` of `size` bytes, for a document that needs no password but the empty one.
Error NewReader(std::unique_ptr<ByteSource> f, int64_t size, std::unique_ptr<Reader>* out);
/// As NewReader, asking `pw` for further passwords when the empty one does not unlock it.
Error NewReaderEncrypted(std::unique_ptr<ByteSource> f, int64_t size, const PasswordSource& pw,
                         std::unique_ptr<Reader>* out);

}  // namespace pdf
