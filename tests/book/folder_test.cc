/*
 * Tests Folder, which reads, writes, lists, copies into, checks and removes entries below one
 * opened folder. It refuses symbolic links, names that leave the folder, and entries that are
 * neither file nor folder, and it names the offending path. They also test Renewal: Begin puts an
 * existing export folder aside and opens an empty new one; afterwards Rollback brings the previous
 * book back, or Verify then Commit keep only the new one. Each fixture has an "outside" folder
 * with a secret file, whose bytes show that nothing went through a link. Folders left by a killed
 * run, a folder swapped mid-run and a foreign owner are covered too.
 */
#include "book/folder.h"

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book/renewal.h"
#include "support/temp_dir.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace book {
namespace {

using testing_support::Exists;
using testing_support::ReadFileOrEmpty;
using testing_support::TempDir;
using testing_support::WriteFileOrDie;

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileOrDie(tmp_.Sub("outside/secret"), "secret");
    WriteFileOrDie(tmp_.Sub("book/pages/page1.xhtml"), "page");
    // The book is opened before any link or pipe is made, so each test's changes happen under an
    // open Folder.
    ASSERT_FALSE(Folder::Open(tmp_.Sub("book"), &book_));
  }
  void Link(const std::string& target, const std::string& at) {
    // The link's target is absolute, so it points outside the book whatever the link's own folder.
    ASSERT_EQ(symlink(tmp_.Sub(target).c_str(), tmp_.Sub(at).c_str()), 0);
  }

  TempDir tmp_;
  Folder book_;
};

TEST_F(FolderTest, ALinkWhereTheBookExpectsAFileOrFolderIsRefusedByName) {
  Link("outside/secret", "book/file-link");
  Link("outside", "book/folder-link");
  std::string text;
  Folder sub;
  struct Case {
    std::string what;
    std::function<Error()> op;
    std::string named;
  };
  // Each error must name the link's own path, not its target. For CheckTree only the prefix
  // "book/f" is expected, since either link may be met first.
  const Case cases[] = {
      {"read", [&] { return book_.Read("file-link", &text); }, "book/file-link"},
      {"write below", [&] { return book_.Write("folder-link/secret", "x"); }, "book/folder-link"},
      {"read below", [&] { return book_.Read("folder-link/secret", &text); }, "book/folder-link"},
      {"make folder", [&] { return book_.MakeDir("folder-link"); }, "book/folder-link"},
      {"open folder", [&] { return book_.OpenDir("folder-link", &sub); }, "book/folder-link"},
      {"list",
       [&] {
         std::vector<std::string> n;
         return book_.List("folder-link", &n);
       },
       "book/folder-link"},
      {"copy in below", [&] { return book_.CopyIn(tmp_.Sub("outside/secret"), "folder-link/x"); },
       "book/folder-link"},
      {"check", [&] { return book_.CheckTree(); }, "book/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error err = c.op();
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(tmp_.Sub(c.named)), std::string::npos) << err.Message();
    EXPECT_NE(err.Message().find("symbolic link"), std::string::npos) << err.Message();
  }
  // Writing a file replaces the link itself; the target keeps its bytes.
  EXPECT_FALSE(book_.Write("file-link", "page"));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("outside/secret")), "secret");
  EXPECT_FALSE(Exists(tmp_.Sub("outside/x")));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("book/file-link")), "page");
}

TEST_F(FolderTest, NamesThatLeaveTheFolderAreRefused) {
  std::string text;
  // The empty name and "pages/.." (the book itself) are refused along with names that climb out.
  for (const char* rel : {"../outside/secret", "pages/../../outside/secret", "pages/..", ""}) {
    SCOPED_TRACE(rel);
    EXPECT_TRUE(book_.Read(rel, &text));
    EXPECT_TRUE(book_.Write(rel, "x"));
  }
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("outside/secret")), "secret");
}

TEST_F(FolderTest, CheckTreeNamesWhatIsNeitherFileNorFolder) {
  EXPECT_FALSE(book_.CheckTree());
  ASSERT_EQ(mkfifo(tmp_.Sub("book/pages/pipe").c_str(), 0644), 0);
  EXPECT_EQ(book_.CheckTree().Message(),
            tmp_.Sub("book/pages/pipe") + " is neither a file nor a folder: refused");
  ASSERT_EQ(unlink(tmp_.Sub("book/pages/pipe").c_str()), 0);
  Link("outside", "book/pages/deep-link");
  EXPECT_NE(book_.CheckTree().Message().find(tmp_.Sub("book/pages/deep-link") + " is a symbolic"),
            std::string::npos);
  ASSERT_EQ(unlink(tmp_.Sub("book/pages/deep-link").c_str()), 0);
  WriteFileOrDie(tmp_.Sub("book/a/b/c/d"), "deep");
  // With depth 2, the third nested folder a/b/c is refused; depth 3 accepts the tree.
  EXPECT_EQ(book_.CheckTree(2).Message(), tmp_.Sub("book/a/b/c") + ": folders nest too deep");
  EXPECT_FALSE(book_.CheckTree(3));
}

TEST_F(FolderTest, APipeInTheBookIsNotReadAndDoesNotStall) {
  ASSERT_EQ(mkfifo(tmp_.Sub("book/pipe").c_str(), 0644), 0);
  std::string text;
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // this test.
  EXPECT_EQ(book_.Read("pipe", &text).Message(),
            tmp_.Sub("book/pipe") + " is not a regular file: refused");
}

// The removal's race: a folder is looked at, then swapped for a link to a folder outside
// before it is opened. The hook makes the swap at exactly that moment.
std::string swap_target;
// The hook runs between the check of a folder and its opening. It moves the real folder aside and
// puts a link of the same name to the outside folder. An ASSERT here only returns from the hook.
void swapForLink(int dir_fd, const char* name) {
  std::string moved = std::string(name) + ".moved";
  ASSERT_EQ(renameat(dir_fd, name, dir_fd, moved.c_str()), 0);
  ASSERT_EQ(symlinkat(swap_target.c_str(), dir_fd, name), 0);
}

TEST_F(FolderTest, AFolderSwappedForALinkDuringRemovalIsNotFollowed) {
  swap_target = tmp_.Sub("outside");
  SetRaceHookForTesting(swapForLink);
  Error err = book_.Remove("pages");
  // The hook is cleared at once so later tests run without it.
  SetRaceHookForTesting(nullptr);
  EXPECT_NE(err.Message().find(tmp_.Sub("book/pages") + " is a symbolic link"), std::string::npos)
      << err.Message();
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("outside/secret")), "secret");
}

TEST_F(FolderTest, RemovalTakesLinksNotTheirTargets) {
  Link("outside", "book/pages/to-outside");
  Link("outside/secret", "book/to-secret");
  // Links are removed as links: the link to a folder and the link to a file both go, and their
  // targets stay.
  EXPECT_FALSE(book_.RemoveContents());
  EXPECT_FALSE(Exists(tmp_.Sub("book/pages")));
  EXPECT_FALSE(Exists(tmp_.Sub("book/to-secret")));
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("outside/secret")), "secret");
  // Removing a name that does not exist is not an error.
  EXPECT_FALSE(book_.Remove("missing"));
}

TEST_F(FolderTest, CopiesKeepTheSourcePermissionsAndGoOnAfterAFailure) {
  WriteFileOrDie(tmp_.Sub("assets/icons/a.png"), "png");
  WriteFileOrDie(tmp_.Sub("assets/icons/sub/b.svg"), "svg");
  ASSERT_EQ(chmod(tmp_.Sub("assets/icons/a.png").c_str(), 0640), 0);
  ASSERT_EQ(mkfifo(tmp_.Sub("assets/icons/pipe").c_str(), 0644), 0);
  // Copying goes on after the pipe fails and reports the error by its source path. The other
  // files, in subfolders too, are copied with their permission bits.
  Error err = book_.CopyTreeIn(tmp_.Sub("assets/icons"), "icons");
  EXPECT_EQ(err.Message(), tmp_.Sub("assets/icons/pipe") + " is not a regular file");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("book/icons/a.png")), "png");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("book/icons/sub/b.svg")), "svg");
  struct stat st;
  ASSERT_EQ(stat(tmp_.Sub("book/icons/a.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(book_.WriteFailure());  // the failure was in reading, the book lost nothing
}

TEST_F(FolderTest, AFailedWriteIsReportedAndRemembered) {
  // A file size limit fails the write as a full disk would, without a small file system.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  // SIGXFSZ is ignored so the oversized write fails with EFBIG, "File too large", instead of
  // killing the test.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Error big = book_.Write("pages/big.xhtml", std::string(10000, 'x'));
  Error after = book_.Write("pages/small.xhtml", "small");
  // The limit and the handler are restored before any check can return early.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(big.Message(), "write " + tmp_.Sub("book/pages/big.xhtml") + ": File too large");
  // A later write that fits succeeds, but WriteFailure still holds the first failure.
  EXPECT_FALSE(after);
  EXPECT_EQ(book_.WriteFailure().Message(), big.Message());
}

class RenewalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileOrDie(tmp_.Sub("export/index.xhtml"), "old book");
    // The parent is the temporary root, holding export with the old book.
    ASSERT_FALSE(Folder::Open(tmp_.path(), &parent_));
  }
  // Begin fills in the renewal, the opened new book folder and the notes about repairs.
  Error Begin() { return Renewal::Begin(parent_, "export", &renewal_, &book_, &notes_); }

  TempDir tmp_;
  Folder parent_;
  Renewal renewal_;
  Folder book_;
  std::vector<std::string> notes_;
};

TEST_F(RenewalTest, AFailedRunLeavesThePreviousBookAndAFinishedOneOnlyTheNew) {
  ASSERT_FALSE(Begin());
  EXPECT_TRUE(renewal_.HasPrevious());
  // After Begin the old book is aside, and export is a new, empty folder.
  EXPECT_FALSE(Exists(tmp_.Sub("export/index.xhtml")));
  struct stat st;
  ASSERT_EQ(stat(tmp_.Sub("export").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);  // nobody else may put anything in the new folder
  ASSERT_FALSE(book_.Write("index.xhtml", "half a book"));
  // Rollback puts the old book back and leaves no export.previous.
  ASSERT_FALSE(renewal_.Rollback());
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/index.xhtml")), "old book");
  EXPECT_FALSE(Exists(tmp_.Sub("export.previous")));

  ASSERT_FALSE(Begin());
  ASSERT_FALSE(book_.Write("index.xhtml", "new book"));
  // Verify comes before Commit. Commit leaves neither the previous book nor a folder being
  // removed.
  ASSERT_FALSE(renewal_.Verify(book_));
  ASSERT_FALSE(renewal_.Commit());
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/index.xhtml")), "new book");
  EXPECT_FALSE(Exists(tmp_.Sub("export.previous")));
  EXPECT_FALSE(Exists(tmp_.Sub("export.removing")));
  EXPECT_TRUE(notes_.empty());
}

TEST_F(RenewalTest, AFailedFirstRunLeavesNoBook) {
  // With no export folder before Begin, there is no previous book, and Rollback removes the new
  // folder entirely.
  ASSERT_EQ(rename(tmp_.Sub("export").c_str(), tmp_.Sub("elsewhere").c_str()), 0);
  ASSERT_FALSE(Begin());
  EXPECT_FALSE(renewal_.HasPrevious());
  ASSERT_FALSE(book_.Write("index.xhtml", "half a book"));
  ASSERT_FALSE(renewal_.Rollback());
  EXPECT_FALSE(Exists(tmp_.Sub("export")));
}

TEST_F(RenewalTest, WhatAKilledRunLeftIsSetRightAndSaidSo) {
  struct Case {
    std::string left;  // the folders a killed run left, beside "export"
    std::string note;
    std::string book;  // the book that is then put aside as the previous one
  };
  const Case cases[] = {
      // Killed while making the new book: the previous one returns.
      {"export.previous",
       "Restored the previous book " + tmp_.Sub("export") +
           ": the run that put it aside did not finish",
       "kept book"},
      // Killed while removing the previous book of a finished run: that one goes.
      {"export.removing",
       "Removed " + tmp_.Sub("export.removing") + ", the previous book that a finished run left",
       "old book"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    // Each round seeds the current export and one leftover folder, then expects Begin to repair it
    // and record exactly one note. For export.previous the kept book returns to export and is then
    // put aside. For export.removing the leftover is deleted and the old book is put aside.
    WriteFileOrDie(tmp_.Sub("export/index.xhtml"), "old book");
    WriteFileOrDie(tmp_.Sub(c.left + "/index.xhtml"), "kept book");
    notes_.clear();
    ASSERT_FALSE(Begin());
    EXPECT_EQ(notes_, std::vector<std::string>{c.note});
    EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export.previous/index.xhtml")), c.book);
    EXPECT_FALSE(Exists(tmp_.Sub("export.removing")));
    // Rollback ends each round with export back in place for the next one.
    ASSERT_FALSE(renewal_.Rollback());
  }
}

TEST_F(RenewalTest, AFolderReplacedDuringTheRunIsNoFinishedBook) {
  ASSERT_FALSE(Begin());
  ASSERT_EQ(rename(tmp_.Sub("export").c_str(), tmp_.Sub("export.moved").c_str()), 0);
  ASSERT_EQ(symlink(tmp_.Sub("elsewhere").c_str(), tmp_.Sub("export").c_str()), 0);
  // Verify finds that export is no longer the folder Begin made. Rollback then replaces the link
  // and brings the old book back.
  EXPECT_EQ(renewal_.Verify(book_).Message(),
            "The export folder " + tmp_.Sub("export") + " was replaced during the run");
  ASSERT_FALSE(renewal_.Rollback());
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/index.xhtml")), "old book");
}

TEST_F(RenewalTest, AnotherUsersFolderIsNotMoved) {
  // Giving the folder to another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  ASSERT_EQ(chown(tmp_.Sub("export").c_str(), 65534, 65534), 0);
  // Begin refuses a folder owned by someone else and leaves the old book in place.
  EXPECT_EQ(Begin().Message(), "The export folder " + tmp_.Sub("export") +
                                   " belongs to another user: refused, nothing was removed");
  EXPECT_EQ(ReadFileOrEmpty(tmp_.Sub("export/index.xhtml")), "old book");
}

}  // namespace
}  // namespace book
