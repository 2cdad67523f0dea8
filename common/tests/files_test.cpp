/*
 * Exercises reading, atomic replacement and listing against real files in a scratch folder. Most
 * write tests check two things: the content under the final name, and the folder's full listing,
 * which would reveal a temporary file left behind. Failures are provoked at different stages,
 * before the temporary file exists and while it is being filled, and the old content must survive
 * them. Error texts are compared whole, since they must name the path the caller gave and the
 * system's reason.
 */
#include "common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/error.hpp"
#include "tests/support/test_folder.hpp"

namespace quorvi {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  // Hidden names are included, unlike in list_visible_entries, because temporary files begin with
  // a point. Sorting is needed since directory_iterator promises no order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Must stay declared before folder_, which is initialised from it.
  testing_support::TestFolder scratch_;
  const fs::path folder_{scratch_.path()};
};

TEST_F(FilesTest, WritesAndReplacesWholeFilesKeepingPermissions) {
  write_file_atomically(path("out.txt"), "first");
  ::chmod(path("out.txt").c_str(), 0640);
  // mkstemp creates its file with mode 0600, so 0640 survives only because the writer copies the
  // old file's mode before the rename.
  write_file_atomically(path("out.txt"), "second version");
  EXPECT_EQ(read_file(path("out.txt")), "second version");
  struct stat info {};
  ASSERT_EQ(::stat(path("out.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
}

TEST_F(FilesTest, WritesThroughALinkToItsTarget) {
  write_file_atomically(path("target.json"), "old");
  // The target is relative, so it is resolved from the link's own folder and not from the working
  // directory.
  fs::create_symlink("target.json", path("link.json"));
  write_file_atomically(path("link.json"), "new");
  // A rename onto the link's own path would have put a regular file in its place and left the
  // target old.
  EXPECT_TRUE(fs::is_symlink(path("link.json")));
  EXPECT_EQ(read_file(path("target.json")), "new");
}

// The refusal comes from mode_for, before any temporary file is made. It also holds for root, for
// whom access() may allow the write: a mode without write bits is turned into EACCES, which gives
// the same message.
TEST_F(FilesTest, ARefusedWriteLeavesTheOldFileAndNoTemporary) {
  write_file_atomically(path("log.json"), "precious");
  ::chmod(path("log.json").c_str(), 0444);
  try {
    write_file_atomically(path("log.json"), "replacement");
    FAIL() << "a read-only file was replaced";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + path("log.json") + "': Permission denied");
  }
  EXPECT_EQ(read_file(path("log.json")), "precious");
  EXPECT_EQ(entries(), std::vector<std::string>{"log.json"});
}

TEST_F(FilesTest, WritesPiecesInOrderAndAFailingProducerLeavesTheOldFile) {
  write_file_atomically_in_pieces(path("heat.json"), [](const PieceWriter& write) {
    write("{");
    // An empty piece is allowed and adds nothing.
    write("");
    write("\"a\": 1}");
  });
  EXPECT_EQ(read_file(path("heat.json")), "{\"a\": 1}");
  try {
    write_file_atomically_in_pieces(path("heat.json"), [](const PieceWriter& write) {
      // This piece is already in the temporary file when the producer throws, so the writer has to
      // remove that file and pass the exception on unchanged.
      write("{\"b\": ");
      throw Error("sample 7: no cluster");
    });
    FAIL() << "the producer's error was lost";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "sample 7: no cluster");
  }
  EXPECT_EQ(read_file(path("heat.json")), "{\"a\": 1}");
  EXPECT_EQ(entries(), std::vector<std::string>{"heat.json"});
}

// Large files are handed to the disk in stretches as they are written; each byte must still land
// where it belongs, across stretch ends that fall inside a piece.
TEST_F(FilesTest, ALargeFileWrittenInUnevenPiecesKeepsEveryByte) {
  std::string expected;
  write_file_atomically_in_pieces(path("large.json"), [&](const PieceWriter& write) {
    for (int piece = 0; piece < 40; ++piece) {
      // Sizes grow from 716800 bytes by 997 a piece, so stretches end at uneven offsets: the first
      // 8 MiB are passed with the 12th piece, at 8667402 bytes. Neighbouring pieces use different
      // letters, so a misplaced one would show.
      const std::string text(700 * 1024 + piece * 997, static_cast<char>('a' + piece % 26));
      expected += text;
      write(text);
    }
  });
  // Guards the test itself: with much smaller pieces no stretch would fill and early writeback
  // would go untested. The 40 pieces come to 29449660 bytes.
  ASSERT_GT(expected.size(), std::size_t{24} << 20);
  // EXPECT_EQ would print both strings, some 29 MB each, on a mismatch.
  EXPECT_TRUE(read_file(path("large.json")) == expected);
}
class LongNameTest : public FilesTest, public testing::WithParamInterface<std::string> {};

// The temporary file must fit wherever the final name fits, up to the longest name allowed.
TEST_P(LongNameTest, IsWrittenAndLeavesOnlyItself) {
  // The first write creates the file and the second replaces it, so both cases go through a
  // shortened temporary name.
  write_file_atomically(path(GetParam()), "old");
  write_file_atomically(path(GetParam()), "new");
  EXPECT_EQ(read_file(path(GetParam())), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{GetParam()});
}

// With a limit of 255 bytes, the point and the eleven-byte suffix leave 243 for the name, so even
// the shortest name here, at 244, has to be cut.
INSTANTIATE_TEST_SUITE_P(Names, LongNameTest,
                         testing::Values(std::string(240, 'a') + ".tsv",
                                         std::string(251, 'b') + ".tsv", std::string(255, 'c'),
                                         // two-byte characters, cut where a character ends
                                         [] {
                                           std::string name;
                                           // 127 characters of two bytes and the "x" make 255
                                           // bytes. Byte 243 is the second half of a character, so
                                           // the cut moves back to 242.
                                           for (int i = 0; i < 127; ++i) name += "\xc3\xa9";
                                           return name + "x";
                                         }()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Three of the names are 255 bytes long, so the index is needed to keep
                           // the test names distinct.
                           return "Length" + std::to_string(info.param.size()) + "_" +
                                  std::to_string(info.index);
                         });

TEST_F(FilesTest, AMissingFolderIsNamedInTheError) {
  try {
    // Looking up the link and the old mode tolerates a missing folder, so mkstemp is the first
    // call to fail; the message still names the final path, not the temporary one.
    write_file_atomically(path("absent/out.tsv"), "x");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot create a file in the folder of '" +
                                         path("absent/out.tsv") + "': No such file or directory");
  }
}

TEST_F(FilesTest, ReadingNamesThePathAndReason) {
  try {
    read_file(path("none.tsv"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot open '" + path("none.tsv") + "': No such file or directory");
  }
  // A folder can be opened for reading, so it is the later check of its type that refuses it.
  EXPECT_THROW(read_file(folder_.string()), Error);
}

TEST_F(FilesTest, ListingSkipsNamesBeginningWithAPoint) {
  for (const char* name : {"b.pt", ".hidden", "a.pt"}) std::ofstream(path(name)) << "x";
  fs::create_directory(path("sub"));
  std::vector<std::string> names = list_visible_entries(folder_.string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.pt", "b.pt", "sub"}));
}

// A folder that cannot be listed is named with the system's reason; only a path at which nothing
// stands is missing, so that a caller that takes a missing folder as empty still hears of the rest.
TEST_F(FilesTest, AFolderThatCannotBeListedNamesTheReason) {
  std::ofstream(path("file")) << "x";
  const struct {
    std::string folder;
    bool missing;
    std::string reason;
  } cases[] = {{path("missing"), true, "No such file or directory"},
               {path("file"), false, "Not a directory"},
               {path("file/sub"), false, "Not a directory"}};
  for (const auto& c : cases) {
    // Only ENOENT counts as missing: "file" can be looked at, and "file/sub" fails with ENOTDIR.
    EXPECT_EQ(is_missing(c.folder), c.missing) << c.folder;
    try {
      list_visible_entries(c.folder);
      // Unlike FAIL(), this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << c.folder << " was listed";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot list the folder '" + c.folder + "': " + c.reason);
    }
  }
  EXPECT_FALSE(is_missing(folder_.string()));
}

}  // namespace
}  // namespace quorvi
