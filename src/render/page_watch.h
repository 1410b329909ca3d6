#pragma once

// Bounds on drawing that poppler itself does not give: a page that runs past its time is given
// up (its worker is left to finish alone and its result dropped) and drawn blank instead, and a
// run whose memory passes a limit is stopped.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "render/text_layer.h"

namespace render {

/// Seconds a page may take to be drawn before it is given up.
inline constexpr double kPageTimeLimit = 30;
/// Pages given up in one run before the run itself fails: each leaves a thread busy.
inline constexpr int kMaxPagesGivenUp = 4;

/// The pages being drawn, as the workers report them and the watch sees them.
class PageWatch {
 public:
  /// Worker `worker` starts page `number`.
  void Begin(int number, int worker);
  /// The page's layout and raster size, known once poppler opened it.
  void Plan(int number, const PageLayout& layout, int width, int height);
  /// The worker's drawing is done and it is about to write the page: true when the page is
  /// still its own, false when the watch gave it up (nothing of it may be written then).
  bool Claim(int number);
  /// The page is written (or failed): the watch forgets it.
  void End(int number);

  struct Overdue {
    int number;
    int worker;
    PageLayout layout;  // Width 0 when poppler had not yet opened the page
    int width, height;
  };
  /// The pages still being drawn after `limit` seconds, now given up.
  std::vector<Overdue> GiveUpOverdue(double limit);
  /// The numbers of the pages being drawn, in order.
  std::vector<int> Drawing();

 private:
  enum class State { kDrawing, kWriting, kGivenUp };
  struct Entry {
    State state = State::kDrawing;
    int worker = 0;
    std::chrono::steady_clock::time_point start;
    PageLayout layout;
    int width = 0, height = 0;
  };
  std::mutex mutex_;
  std::map<int, Entry> pages_;
};

/// The resident memory of this process in bytes; 0 when the system does not tell.
int64_t ResidentBytes();

/// The memory limit of a run: `requested` when set, else three quarters of the address-space
/// limit the process runs under (so that the run stops with a message before allocations
/// fail), else half the machine's memory but at least 1.5 GB.
int64_t MemoryLimit(int64_t requested);

/// Writes a white raster of `width` x `height` with a thin grey frame and diagonals (so that a
/// reader sees the page was left out, not blank in the book) as a PNG at `path`.
Error WriteBlankPage(const std::string& path, int width, int height);

/// Threads given up over the whole process: when any, the program must end without waiting for
/// them (or running the destructors they may still use).
int ThreadsGivenUp();
void CountThreadGivenUp();

}  // namespace render
