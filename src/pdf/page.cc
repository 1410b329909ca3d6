// The page tree and the outline.
//
// Page(i) walks down the tree by the /Count entries. The kids of each intermediate node are
// read once and kept with their running page counts, so that a walk costs a binary search per
// level instead of re-reading every kid. GetPageNum looks a page up in an index of Page(i) for
// every i, made once, and compares candidates by deep equality as a linear search would.

#include "pdf/page.h"

#include <algorithm>
#include <unordered_set>

#include "pdf/reader.h"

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
  if (auto it = pageNodes_.find(id); it != pageNodes_.end())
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
      int64_t next = 0;
      if (__builtin_add_overflow(pn->prefix.back(), k.count, &next))
        ok = false;
      pn->prefix.push_back(next);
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
  pageNodes_.emplace(id, std::move(pn));
  return out;
}

pdf::Page Reader::Page(int64_t num) {
  int64_t n = num - 1;
  Value node = Trailer().Key("Root").Key("Pages");
  // A Kids entry that leads back to a node on the way down ends the walk.
  std::vector<const void*> path;
  while (node.Key("Type").Name() == "Pages") {
    const void* id = identity(node);
    if (std::find(path.begin(), path.end(), id) != path.end())
      return pdf::Page{};
    path.push_back(id);
    int64_t count = node.Key("Count").Int64();
    if (count < n)
      return pdf::Page{};
    const PageNode* pn = pageNode(node);
    if (pn->usable && n >= 0) {
      auto it = std::upper_bound(pn->prefix.begin() + 1, pn->prefix.end(), n);
      if (it == pn->prefix.end())
        return pdf::Page{};
      size_t j = static_cast<size_t>(it - pn->prefix.begin()) - 1;
      const PageNode::Kid& kid = pn->kids[j];
      n -= pn->prefix[j];
      if (kid.kind == PageNode::kPage)
        return pdf::Page{kid.v};
      node = kid.v;
      continue;
    }
    bool descended = false;
    Value kids = node.Key("Kids");
    for (int64_t i = 0, len = kids.Len(); i < len; i++) {
      Value kid = kids.Index(i);
      std::string type = kid.Key("Type").Name();
      if (type == "Pages") {
        int64_t c = kid.Key("Count").Int64();
        if (n < c) {
          node = kid;
          descended = true;
          break;
        }
        n -= c;
      } else if (type == "Page") {
        if (n == 0)
          return pdf::Page{kid};
        n--;
      }
    }
    if (!descended)
      return pdf::Page{};
  }
  return pdf::Page{};
}

void Reader::buildPageIndex() {
  pageIndexBuilt_ = true;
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
      pageIndexStop_ = i;
      return;
    }
    pageIndex_[indexKey(pg.V)].push_back(i);
    pageList_.push_back(pg.V);
  }
}

int64_t Reader::GetPageNum(const pdf::Page& p) {
  if (!pageIndexBuilt_)
    buildPageIndex();
  if (auto it = pageIndex_.find(indexKey(p.V)); it != pageIndex_.end()) {
    for (int64_t i : it->second) {
      if (deepEqual(pageList_[static_cast<size_t>(i - 1)], p.V))
        return i;
    }
  }
  if (pageIndexStop_ > 0) {
    int64_t total = std::min(NumPage(), kMaxIndexedPages);
    for (int64_t i = pageIndexStop_; i <= total; i++) {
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
  return buildOutline(root, 0, seen);
}

pdf::Outline Reader::buildOutline(const Value& entry, int depth,
                                  std::unordered_set<const void*>& seen) {
  if (depth > kMaxOutlineDepth)
    errorf("malformed PDF: outline nested too deeply");
  pdf::Outline o;
  o.Title = entry.Key("Title").Text();
  o.PageNum = outlinePage(entry);
  // An entry met a second time (a First or Next leading back) ends its list of siblings.
  Value child = entry.Key("First");
  while (child.Kind() == ValueKind::Dict) {
    if (!seen.insert(identity(child)).second)
      break;
    o.Child.push_back(buildOutline(child, depth + 1, seen));
    child = child.Key("Next");
  }
  return o;
}

int64_t Reader::outlinePage(const Value& entry) {
  Value dest = Destination(entry);
  if (dest.IsNull())
    return 0;
  return GetPageNum(pdf::Page{dest.Index(0)});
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
  if (auto it = nameTreeCache_.find(key); it != nameTreeCache_.end())
    return it->second;
  std::vector<const void*> seen;
  Value v = lookupNames(root, key, 0, seen);
  nameTreeCache_.emplace(key, v);
  return v;
}

Value Reader::lookupNames(const Value& node, const std::string& key, int depth,
                          std::vector<const void*>& seen) {
  const void* id = identity(node);
  if (id == nullptr || depth > kMaxOutlineDepth)
    return Value();
  if (std::find(seen.begin(), seen.end(), id) != seen.end())
    return Value();
  seen.push_back(id);
  Value names = node.Key("Names");
  for (int64_t i = 0, len = names.Len(); i + 1 < len; i += 2) {
    Value k = names.Index(i);
    if (k.Kind() == ValueKind::String && k.RawString() == key)
      return names.Index(i + 1);
  }
  Value kids = node.Key("Kids");
  for (int64_t i = 0, len = kids.Len(); i < len; i++) {
    Value kid = kids.Index(i);
    Value limits = kid.Key("Limits");
    if (limits.Len() >= 2 && limits.Index(0).Kind() == ValueKind::String &&
        limits.Index(1).Kind() == ValueKind::String) {
      if (key < limits.Index(0).RawString() || key > limits.Index(1).RawString())
        continue;
    }
    Value found = lookupNames(kid, key, depth + 1, seen);
    if (!found.IsNull())
      return found;
  }
  return Value();
}

}  // namespace pdf
