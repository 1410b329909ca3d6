// The page tree and the outline.
//
// Page(i) walks down the tree by the /Count entries. The kids of each intermediate node are
// read once and kept with their running page counts, so that a walk costs a binary search per
// level instead of re-reading every kid. GetPageNum looks a page up in an index of Page(i) for
// every i, made once, and compares candidates by deep equality as a linear search would.

#include "pdf/page.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "pdf/checked.h"
#include "pdf/reader.h"
#include "pdf/text.h"

namespace pdf {

namespace {

// The identity of a dictionary-like value: the dictionary it holds.
const void* identity(const Value& v) {
  if (const auto* d = v.data().get<std::shared_ptr<const dict>>())
    return d->get();
  if (const stream* s = v.data().get<stream>())
    return s->hdr.get();
  return nullptr;
}

uint64_t indexKey(const Value& v) {
  uint64_t k = (uint64_t{v.ptr().id} << 16) | v.ptr().gen;
  if (v.reader() == nullptr)
    k |= uint64_t{1} << 62;
  return k;
}

}  // namespace

int64_t Reader::NumPage() {
  return Trailer().Key("Root").Key("Pages").Key("Count").Int64();
}

const Reader::PageNode* Reader::pageNode(const Value& node) {
  const void* id = identity(node);
  if (auto it = page_nodes_.find(id); it != page_nodes_.end())
    return it->second.get();
  auto pn = std::make_unique<PageNode>();
  pn->self = node;
  try {
    Value kids = node.Key("Kids");
    int64_t len = kids.Len();
    pn->kids.reserve(static_cast<size_t>(len));
    pn->prefix.reserve(static_cast<size_t>(len) + 1);
    pn->prefix.push_back(0);
    bool ok = true;
    for (int64_t i = 0; i < len; i++) {
      Value kid = kids.Index(i);
      std::string type = kid.Key("Type").Name();
      PageNode::Kid k{PageNode::kOther, 0, kid};
      if (type == "Pages") {
        k.kind = PageNode::kPages;
        k.count = kid.Key("Count").Int64();
        if (k.count < 0)
          ok = false;
      } else if (type == "Page") {
        k.kind = PageNode::kPage;
        k.count = 1;
      }
      pn->prefix.push_back(addSaturated(pn->prefix.back(), k.count));
      if (pn->prefix.back() == std::numeric_limits<int64_t>::max())
        ok = false;
      pn->kids.push_back(std::move(k));
    }
    pn->usable = ok;
  } catch (const ParseError&) {
    // A kid that cannot be read is met again, and raised, by the plain walk.
    pn->kids.clear();
    pn->prefix.clear();
    pn->usable = false;
  }
  const PageNode* out = pn.get();
  page_nodes_.emplace(id, std::move(pn));
  return out;
}

pdf::Page Reader::Page(int64_t num) {
  // The same page asked for again, as the steps that read one page each do.
  if (walk_num_ > 0 && num == walk_num_)
    return pdf::Page{walk_page_};
  int64_t n = num - 1;
  Value node;
  // For a page after the one found last, each node on the way keeps its choice while the
  // new number still falls in the chosen kid: the walk goes on from the first that does not.
  // So a run over the pages in order costs one step per node, even in a deep tree, and so do
  // the workers that each take every other page or so.
  size_t keep = 0;
  int64_t resume_kid = 0;
  int64_t resume_before = -1;
  bool later = walk_num_ > 0 && num > walk_num_;
  const int64_t ahead = later ? num - walk_num_ : 0;
  if (later) {
    while (keep < walk_.size() && ahead <= walk_[keep].count - walk_[keep].n &&
           ahead < walk_[keep].hi - walk_[keep].n)
      ++keep;
  }
  walk_num_ = 0;
  if (later && keep < walk_.size()) {
    for (size_t k = 0; k < keep; k++)
      walk_[k].n += ahead;
    node = walk_[keep].node;
    n = addSaturated(walk_[keep].n, ahead);
    resume_kid = walk_[keep].kid;
    resume_before = walk_[keep].before;
    for (size_t k = keep; k < walk_.size(); k++)
      walk_ids_.erase(walk_[k].id);
    walk_.resize(keep);
  } else {
    walk_.clear();
    walk_ids_.clear();
    node = Trailer().Key("Root").Key("Pages");
  }

  while (node.Key("Type").Name() == "Pages") {
    // A Kids entry that leads back to a node on the way down ends the walk.
    const void* id = identity(node);
    if (!walk_ids_.insert(id).second)
      return pdf::Page{};
    int64_t count = node.Key("Count").Int64();
    if (count < n)
      return pdf::Page{};
    const PageNode* pn = pageNode(node);
    if (pn->usable && n >= 0) {
      auto it = std::upper_bound(pn->prefix.begin() + 1, pn->prefix.end(), n);
      if (it == pn->prefix.end())
        return pdf::Page{};
      size_t j = static_cast<size_t>(it - pn->prefix.begin()) - 1;
      walk_.push_back({node, id, n, count, *it});
      const PageNode::Kid& kid = pn->kids[j];
      n -= pn->prefix[j];
      if (kid.kind == PageNode::kPage) {
        walk_num_ = num;
        walk_page_ = kid.v;
        return pdf::Page{kid.v};
      }
      node = kid.v;
      continue;
    }
    bool descended = false;
    const int64_t at = n;
    // A later page of the node walked last goes on from the kid chosen then: a run over the
    // pages of a node of many kids reads each kid once, not all before each page. The number
    // left is never negative on the way (a Count only takes away what it is below, a negative
    // one adds), so no kid before the chosen one can hold a later number.
    int64_t first = 0;
    if (resume_before >= 0 && n >= resume_before) {
      first = resume_kid;
      n -= resume_before;
    }
    resume_before = -1;  // the first node only
    auto level = [&](int64_t i, int64_t c) {
      int64_t before = 0;
      int64_t end = 0;
      if (__builtin_sub_overflow(at, n, &before) || __builtin_add_overflow(before, c, &end))
        return WalkLevel{node, id, at, count, 0};  // nothing is kept for the next page
      return WalkLevel{node, id, at, count, end, i, before};
    };
    Value kids = node.Key("Kids");
    for (int64_t i = first, len = kids.Len(); i < len; i++) {
      Value kid = kids.Index(i);
      std::string type = kid.Key("Type").Name();
      if (type == "Pages") {
        int64_t c = kid.Key("Count").Int64();
        if (n < c) {
          walk_.push_back(level(i, c));
          node = kid;
          descended = true;
          break;
        }
        // A negative Count makes n grow; one near the bound of int64 would overflow it.
        n = checkedSub(n, c, "page tree Count");
      } else if (type == "Page") {
        if (n == 0) {
          walk_.push_back(level(i, 1));
          walk_num_ = num;
          walk_page_ = kid;
          return pdf::Page{kid};
        }
        n--;
      }
    }
    if (!descended)
      return pdf::Page{};
  }
  return pdf::Page{};
}

void Reader::buildPageIndex() {
  page_index_built_ = true;
  int64_t total = std::min(NumPage(), kMaxIndexedPages);
  // Past the pages that the root's kids account for, every lookup finds nothing: the first
  // such page number is the only one worth keeping.
  int64_t held = total;
  try {
    Value root = Trailer().Key("Root").Key("Pages");
    if (root.Key("Type").Name() == "Pages") {
      const PageNode* pn = pageNode(root);
      if (pn->usable && !pn->prefix.empty())
        held = std::min(total, pn->prefix.back() + 1);
    }
  } catch (const ParseError&) {
  }
  for (int64_t i = 1; i <= held; i++) {
    pdf::Page pg;
    try {
      pg = Page(i);
    } catch (const ParseError&) {
      // Page i is read again, and raises, only when no earlier page matches.
      page_index_stop_ = i;
      return;
    }
    page_index_[indexKey(pg.V)].push_back(i);
    page_list_.push_back(pg.V);
  }
}

int64_t Reader::GetPageNum(const pdf::Page& p) {
  if (!page_index_built_)
    buildPageIndex();
  if (auto it = page_index_.find(indexKey(p.V)); it != page_index_.end()) {
    for (int64_t i : it->second) {
      if (deepEqual(page_list_[static_cast<size_t>(i - 1)], p.V))
        return i;
    }
  }
  if (page_index_stop_ > 0) {
    int64_t total = std::min(NumPage(), kMaxIndexedPages);
    for (int64_t i = page_index_stop_; i <= total; i++) {
      if (deepEqual(Page(i).V, p.V))
        return i;
    }
  }
  return 0;
}

pdf::Outline Reader::Outline() {
  Value root = Trailer().Key("Root").Key("Outlines");
  std::unordered_set<const void*> seen;
  if (const void* id = identity(root))
    seen.insert(id);
  int64_t entries = 0;
  return buildOutline(root, 0, seen, &entries);
}

pdf::Outline Reader::buildOutline(const Value& entry, int depth,
                                  std::unordered_set<const void*>& seen, int64_t* entries) {
  if (depth > kMaxOutlineDepth)
    errorf("malformed PDF: outline nested too deeply");
  // A few kilobytes of object streams can hold millions of entries, and a contents page of
  // that many headings would take minutes and gigabytes to make.
  if (++*entries > kMaxOutlineEntries + 1)
    errorf("has more than {} outline entries: refused", kMaxOutlineEntries);
  pdf::Outline o;
  // Cut, so that a huge title shared by many entries does not multiply into every page.
  o.Title = CutText(entry.Key("Title").Text(), kMaxTitleBytes);
  Value dest = Destination(entry);
  if (!dest.IsNull()) {
    o.PageNum = GetPageNum(pdf::Page{dest.Index(0)});
    o.At = DestinationPlace(dest.Index(1).Name(), [&](int64_t i) -> std::optional<double> {
      Value v = dest.Index(i + 2);
      if (v.Kind() != ValueKind::Integer && v.Kind() != ValueKind::Real)
        return std::nullopt;
      double d = v.Float64();
      return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    });
  }
  // An entry met a second time (a First or Next leading back) ends its list of siblings.
  Value child = entry.Key("First");
  while (child.Kind() == ValueKind::Dict) {
    if (!seen.insert(identity(child)).second)
      break;
    o.Child.push_back(buildOutline(child, depth + 1, seen, entries));
    child = child.Key("Next");
  }
  return o;
}

Value Reader::Destination(const Value& item) {
  Value dest = item.Key("Dest");
  if (dest.IsNull()) {
    Value action = item.Key("A");
    if (action.Key("S").Name() == "GoTo")
      dest = action.Key("D");
  }
  dest = resolveDest(dest);
  return dest.Kind() == ValueKind::Array ? dest : Value();
}

Value Reader::resolveDest(Value dest) {
  if (dest.Kind() == ValueKind::Name) {
    dest = Trailer().Key("Root").Key("Dests").Key(dest.Name());
  } else if (dest.Kind() == ValueKind::String) {
    dest = lookupNameTree(Trailer().Key("Root").Key("Names").Key("Dests"), dest.RawString());
  }
  if (dest.Kind() == ValueKind::Dict)
    dest = dest.Key("D");
  return dest;
}

Value Reader::lookupNameTree(const Value& root, const std::string& key) {
  // The whole tree is read once into a table: a lookup per destination that scanned the
  // arrays again would cost the product of the two counts.
  if (!name_tree_indexed_) {
    try {
      std::unordered_set<const void*> seen;
      indexNames(root, nullptr, nullptr, 0, seen);
    } catch (const ParseError&) {
      name_tree_.clear();
      throw;
    }
    name_tree_indexed_ = true;
  }
  auto it = name_tree_.find(key);
  if (it == name_tree_.end())
    return Value();
  return it->second.first.Index(it->second.second);
}

// Adds the names below `node` that a lookup would reach: those within the Limits of every kid
// on the way ([lo, hi], the intersection), each name's first occurrence in tree order.
void Reader::indexNames(const Value& node, const std::string* lo, const std::string* hi, int depth,
                        std::unordered_set<const void*>& seen) {
  const void* id = identity(node);
  if (id == nullptr || depth > kMaxOutlineDepth || !seen.insert(id).second)
    return;
  Value names = node.Key("Names");
  for (int64_t i = 0, len = names.Len(); i + 1 < len; i += 2) {
    Value k = names.Index(i);
    if (k.Kind() != ValueKind::String)
      continue;
    std::string key = k.RawString();
    if ((lo != nullptr && key < *lo) || (hi != nullptr && key > *hi))
      continue;
    name_tree_.try_emplace(std::move(key), names, i + 1);
  }
  Value kids = node.Key("Kids");
  for (int64_t i = 0, len = kids.Len(); i < len; i++) {
    Value kid = kids.Index(i);
    Value limits = kid.Key("Limits");
    const std::string* kid_lo = lo;
    const std::string* kid_hi = hi;
    std::string l0;
    std::string l1;
    if (limits.Len() >= 2 && limits.Index(0).Kind() == ValueKind::String &&
        limits.Index(1).Kind() == ValueKind::String) {
      l0 = limits.Index(0).RawString();
      l1 = limits.Index(1).RawString();
      if (lo == nullptr || l0 > *lo)
        kid_lo = &l0;
      if (hi == nullptr || l1 < *hi)
        kid_hi = &l1;
      if (kid_lo != nullptr && kid_hi != nullptr && *kid_lo > *kid_hi)
        continue;
    }
    indexNames(kid, kid_lo, kid_hi, depth + 1, seen);
  }
}

}  // namespace pdf
