/*
 * Runs the books of a batch that still need work as child conversions on this machine, with at
 * most options.jobs of them at once, and reports each book as it ends. runLocal first lets
 * booksToRun decide which books need converting and fill in the results of the rest. It then moves
 * a queue of waiting indices into BookRun objects and polls them until both the queue and the
 * running list are empty. Progress prints one line per finished book; on a terminal it erases its
 * status bar before each line and redraws it afterwards, so the bar always stays last. A stop
 * signal interrupts the running books and leaves the waiting ones unstarted.
 */
#include <deque>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "batch/batch.h"

#include <unistd.h>

namespace batch {

namespace {

// How often running books are looked at; a book takes minutes, so this costs nothing.
constexpr useconds_t kPollMicros = 50000;
// Width of the bar in characters; the filled part is done_ * kBarWidth / total_.
constexpr std::size_t kBarWidth = 30;

/// Progress on the console: a line per finished book, and on a terminal a bar under them that
/// is redrawn in place.
class Progress {
 public:
  Progress(std::size_t total, bool terminal) : total_(total), terminal_(terminal) {}

  void finished(const Book& book, const BookResult& result) {
    ++done_;
    // Anything other than converted or skipped counts as not converted, so refused, failed, busy
    // and pending books all raise this count.
    if (result.status != Status::kConverted && result.status != Status::kSkipped) {
      ++not_converted_;
    }
    // The bar is cleared first so that the result line takes its place, and the bar is redrawn
    // beneath it.
    clearBar();
    std::cout << progressLine(done_, total_, book, result) << '\n';
    drawBar();
  }
  // This redraws only when the count changes, because the loop calls it on every poll.
  void setRunning(std::size_t running) {
    if (running != running_) {
      running_ = running;
      clearBar();
      drawBar();
    }
  }
  void end() {
    clearBar();
    std::cout.flush();
  }

 private:
  // "\r\033[K" goes back to the start of the line and erases it; this is done only after a bar was
  // drawn, so plain output is never touched.
  void clearBar() {
    if (terminal_ && bar_shown_) {
      std::cout << "\r\033[K";
      bar_shown_ = false;
    }
  }
  void drawBar() {
    // Without a terminal only the result lines are written, and they are flushed so that piped
    // output shows each book as soon as it ends.
    if (!terminal_) {
      std::cout.flush();
      return;
    }
    // For example, 7 of 20 done gives 7 * 30 / 20 = 10 '#' and 20 '.'. Integer division rounds
    // down, so the bar is full only when done_ equals total_. With no books the bar shows full.
    std::size_t filled = total_ == 0 ? kBarWidth : done_ * kBarWidth / total_;
    std::cout << '[' << std::string(filled, '#') << std::string(kBarWidth - filled, '.') << "] "
              << fmt::format("{}/{} done, {} running, {} not converted", done_, total_, running_,
                             not_converted_)
              << std::flush;
    bar_shown_ = true;
  }

  std::size_t total_;
  bool terminal_;
  std::size_t done_ = 0;
  std::size_t running_ = 0;
  std::size_t not_converted_ = 0;
  // True while the last thing on stdout is an unfinished bar line.
  bool bar_shown_ = false;
};

}  // namespace

void runLocal(const std::vector<Book>& books, const Layout& layout, const Options& options,
              bool terminal, std::vector<BookResult>* results) {
  // booksToRun fills a result for every book and returns only the indices to convert; the other
  // books already carry a final status.
  std::vector<std::size_t> to_run = booksToRun(books, layout, options.force, results);
  Progress progress(books.size(), terminal);
  std::deque<std::size_t> waiting(to_run.begin(), to_run.end());
  // Books settled without running are shown first, in list order.
  for (std::size_t i = 0; i < books.size(); ++i) {
    if ((*results)[i].status != Status::kPending) {
      progress.finished(books[i], (*results)[i]);
    }
  }

  std::string qeb35 = findQeb35();
  std::vector<std::pair<std::size_t, std::unique_ptr<BookRun>>> running;
  // Stores a run's result and prints it; every book that leaves the queue passes through here
  // once.
  auto done = [&](std::size_t i, const BookRun& run) {
    (*results)[i] = run.result();
    progress.finished(books[i], run.result());
  };
  while (!waiting.empty() || !running.empty()) {
    // On a stop, each running book is interrupted and recorded with whatever result its run holds;
    // waiting books stay pending and get a message.
    if (stopRequested()) {
      for (auto& [i, run] : running) {
        run->interrupt();
        done(i, *run);
      }
      for (std::size_t i : waiting) {
        (*results)[i].message = "not started: the batch was stopped";
      }
      break;
    }
    // Starts books until jobs of them are running; a run that fails to start is recorded at once,
    // and the loop takes the next book.
    while (running.size() < static_cast<std::size_t>(options.jobs) && !waiting.empty()) {
      std::size_t i = waiting.front();
      waiting.pop_front();
      auto run = std::make_unique<BookRun>(layout, books[i], qeb35, options.timeout_seconds);
      if (run->start()) {
        running.emplace_back(i, std::move(run));
      } else {
        done(i, *run);
      }
    }
    // erase returns the next iterator, so finished runs are removed without skipping any.
    for (auto it = running.begin(); it != running.end();) {
      if (it->second->poll()) {
        done(it->first, *it->second);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    progress.setRunning(running.size());
    // The loop sleeps only while something runs; with nothing running it goes straight back to
    // start more books or to end.
    if (!running.empty()) {
      usleep(kPollMicros);
    }
  }
  progress.end();
}

}  // namespace batch
