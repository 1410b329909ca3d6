/*
 * Tracks the pages being drawn in a mutex-guarded map from page number to entry, and gives up
 * pages that run too long. A page enters at Begin; Plan adds its layout and raster size while it
 * is still drawing. Claim moves it to writing, and End erases it, but GiveUpOverdue can mark it
 * given up first, after which Claim fails for it. Alongside sit helpers for the memory limit,
 * resident memory, a framed blank PNG and a process-wide count of given-up threads.
 */
#include "render/page_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "render/png_out.h"

#include <sys/resource.h>
#include <unistd.h>

namespace render {

namespace {
// Atomic so that it can be counted and read without the watch's mutex.
std::atomic<int> threads_given_up{0};
}  // namespace

void PageWatch::Begin(int number, int worker) {
  std::lock_guard lock(mutex_);
  Entry& e = pages_[number];
  e.worker = worker;
  e.start = std::chrono::steady_clock::now();
}

void PageWatch::Plan(int number, const PageLayout& layout, int width, int height) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(number);
  if (it != pages_.end() && it->second.state == State::kDrawing) {
    it->second.layout = layout;
    it->second.width = width;
    it->second.height = height;
  }
}

bool PageWatch::Claim(int number) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(number);
  if (it == pages_.end() || it->second.state != State::kDrawing) {
    return false;
  }
  it->second.state = State::kWriting;
  return true;
}

void PageWatch::End(int number) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(number);
  // A given-up entry stays in the map, where Drawing skips it.
  if (it != pages_.end() && it->second.state != State::kGivenUp) {
    pages_.erase(it);
  }
}

std::vector<PageWatch::Overdue> PageWatch::GiveUpOverdue(double limit) {
  std::vector<Overdue> out;
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Only drawing entries are checked, so each page is given up and reported at most once.
  for (auto& [number, e] : pages_) {
    if (e.state == State::kDrawing &&
        std::chrono::duration<double>(now - e.start).count() > limit) {
      e.state = State::kGivenUp;
      out.push_back(Overdue{number, e.worker, e.layout, e.width, e.height});
    }
  }
  return out;
}

std::vector<int> PageWatch::Drawing() {
  std::lock_guard lock(mutex_);
  std::vector<int> out;
  for (const auto& [number, e] : pages_) {
    if (e.state != State::kGivenUp) {
      out.push_back(number);
    }
  }
  return out;
}

int64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) {
    return 0;
  }
  long long size = 0;
  long long resident = 0;
  // The second field of statm is resident pages: 25000 pages of 4096 bytes come to about 102 MB.
  int n = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * sysconf(_SC_PAGESIZE) : 0;
}

int64_t MemoryLimit(int64_t requested) {
  if (requested > 0) {
    return requested;
  }
  struct rlimit r;
  if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
    // Dividing before multiplying keeps a large limit from overflowing: 4 GiB gives 3 GiB.
    return static_cast<int64_t>(r.rlim_cur / 4 * 3);
  }
  int64_t half = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) / 2;
  // A 2 GiB machine gives 1 GiB, which is raised to 1.5 GiB.
  return std::max(half, int64_t{1536} << 20);
}

Error WriteBlankPage(const std::string& path, int width, int height) {
  // A page poppler never opened has size 0 and still gets a 1 x 1 PNG.
  width = std::max(width, 1);
  height = std::max(height, 1);
  int stride = width * 3;
  std::vector<unsigned char> data(static_cast<size_t>(stride) * static_cast<size_t>(height), 255);
  auto grey = [&](int x, int y) {
    if (x >= 0 && x < width && y >= 0 && y < height) {
      unsigned char* p = data.data() + static_cast<size_t>(y) * static_cast<size_t>(stride) +
                         static_cast<size_t>(x) * 3;
      p[0] = p[1] = p[2] = 192;
    }
  };
  for (int x = 0; x < width; ++x) {
    grey(x, 0);
    grey(x, height - 1);
  }
  for (int y = 0; y < height; ++y) {
    grey(0, y);
    grey(width - 1, y);
    // Computed in 64 bits so that y times width cannot overflow. With a width of 300 and a height
    // of 200, row 100 greys x 150 and its mirror 149.
    int x = static_cast<int>(static_cast<int64_t>(y) * width / height);
    grey(x, y);
    grey(width - 1 - x, y);
  }
  return WritePng(path, BgrImage{data.data(), width, height, stride});
}

int ThreadsGivenUp() {
  return threads_given_up.load();
}

void CountThreadGivenUp() {
  ++threads_given_up;
}

}  // namespace render
