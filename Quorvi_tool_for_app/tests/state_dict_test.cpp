/*
 * Checks the reader of saved PyTorch parameter files at two levels. Tests through read_state_dict
 * run on whole files, comparing good ones with a reference table and broken or special ones with
 * the exact error text. Tests through unpickle_state_dict feed it pickle bytes directly, either
 * from a fixture or assembled here by small helpers. Most cases are parameterized: a table row
 * supplies the input and the expected message tail, while the test body adds the path or the "pkl"
 * prefix. Since messages are compared in full, a change of wording or byte position in the reader
 * must be repeated here.
 */
#include "state_dict.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/error.hpp"
#include "common/files.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/test_folder.hpp"
#include "unpickler.hpp"

namespace quorvi {
namespace {

// Ends with a slash, so a bare file name can be appended, and an empty name gives the folder
// itself, which one broken case uses. The macro has to expand to a string literal, because it is
// joined to the next literal at compile time.
const std::string kParams = QUORVI_SOURCE_DIR "/Quorvi_tool_for_app/tests/fixtures/params/";

// The entries of the good files as PyTorch holds them, written by make_fixtures.py: one line per
// entry with its name, its shape ("10x21") and its values in shortest round-trip form.
StateDict reference_values() {
  std::istringstream lines(read_file(kParams + "reference_values.tsv"));
  StateDict dict;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    // Declared inside the loop so that each line starts with an empty shape and no values.
    StoredTensor entry;
    std::string shape, values;
    std::getline(fields, entry.name, '\t');
    std::getline(fields, shape, '\t');
    std::getline(fields, values);
    std::istringstream sizes(shape);
    // "10x21" gives the extents 10 and 21. An empty shape field runs the loop zero times and
    // leaves the shape of a scalar.
    for (std::string size; std::getline(sizes, size, 'x');) entry.shape.push_back(std::stoll(size));
    std::istringstream numbers(values);
    // Parsed straight to float: a shortest round-trip text gives back the float it was written
    // from.
    for (std::string number; numbers >> number;) entry.values.push_back(std::stof(number));
    dict.push_back(std::move(entry));
  }
  return dict;
}

using testing_support::error_message;
using namespace std::string_literals;

class GoodFile : public testing::TestWithParam<const char*> {};

// Every storage form holds the same values (they are exact in bfloat16), so each file must give
// exactly the reference: names in stored order, shapes and every value bit for bit.
TEST_P(GoodFile, HoldsTheReferenceValues) {
  const StateDict expected = reference_values();
  // Guards against a reference that was read short or empty, with which the loop below could pass
  // while comparing little or nothing.
  ASSERT_EQ(expected.size(), 6u);
  const StateDict got = read_state_dict(kParams + GetParam());
  // Must stop the test on a mismatch, because the loop indexes both lists by the same i.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].shape, expected[i].shape) << expected[i].name;
    EXPECT_EQ(got[i].values, expected[i].values) << expected[i].name;
  }
}

// GoogleTest accepts only letters, digits and underscores in a case name, so the file name goes
// through case_name first.
INSTANTIATE_TEST_SUITE_P(StorageForms, GoodFile,
                         testing::Values("good_float32.pt", "good_float64.pt", "good_float16.pt",
                                         "good_bfloat16.pt", "good_plain_dict.pt",
                                         "good_strided.pt", "compressed_record.pt", "zip64.pt"),
                         [](const auto& info) { return testing_support::case_name(info.param); });

// The message starts with its own space or colon, because the prefix that the test adds ends right
// at the closing quote of the path.
struct BrokenCase {
  const char* file;
  const char* message;  // after "parameter file '<path>'"
};

class BrokenFile : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFile, IsRejectedWithItsReason) {
  const std::string path = kParams + GetParam().file;
  EXPECT_EQ(error_message([&] { read_state_dict(path); }),
            "parameter file '" + path + "'" + GetParam().message);
}

// The numbers in the messages follow from the fixtures: 101 elements of 4 bytes need 404 bytes
// where the record holds 400, and element 108 lies outside a storage of 100. The version case
// expects a line feed to be shown as the four characters \x0a, hence the doubled backslash.
INSTANTIATE_TEST_SUITE_P(
    Twins, BrokenFile,
    testing::Values(
        BrokenCase{"truncated.pt",
                   " is damaged: the zip directory is missing (the file may be truncated)"},
        BrokenCase{"corrupted.pt",
                   " is damaged: the record 'good_float32/data/1' does not match its checksum"},
        BrokenCase{"legacy.pt",
                   " is in the legacy serialization format without a zip container, which is not "
                   "read; expected a zip archive"},
        BrokenCase{"whole_network.pt",
                   ": data.pkl names '__main__.Net', which a state dictionary of floating-point "
                   "tensors does not hold (a whole saved network or another object is not read) "
                   "(at byte 2)"},
        BrokenCase{"storage_too_small.pt",
                   ": the entry 'hl1.weight' declares a storage of 101 elements of 4 bytes, but "
                   "the record 'data/2' holds 400 bytes"},
        BrokenCase{"view_beyond_storage.pt",
                   ": the entry 'hl1.weight' reaches element 108 of a storage of 100 elements"},
        BrokenCase{"zip64_corrupted.pt",
                   " is damaged: the record 'zip64_corrupted/data/1' does not match its checksum"},
        // The directory that is checked is the one that is read: the zip64 one, here.
        BrokenCase{"zip64_second_directory.pt",
                   " is damaged: the record 'zip64_second_directory/data/1' does not match its "
                   "checksum"},
        BrokenCase{"zip64_size_claim.pt",
                   " is damaged: the record 'zip64_size_claim/data/1' claims 67108864 bytes, more "
                   "than the file holds"},
        BrokenCase{"deflate_bomb.pt",
                   " is damaged: the record 'deflate_bomb/data/0' claims 8388612 bytes, more than "
                   "the file holds"},
        BrokenCase{"future_version.pt",
                   " has the format version '11\\x0a', expected a number from 1 to 10"},
        BrokenCase{"reference_values.tsv", " is not a zip archive"},
        BrokenCase{"", " is a folder, not a file"}),
    [](const auto& info) {
      // The empty file name stands for the fixture folder, and a GoogleTest case name may not be
      // empty, so it gets one of its own.
      return testing_support::case_name(*info.param.file == '\0' ? "folder" : info.param.file);
    });

// A model folder may hold anything: what is not a regular file once links are followed is refused
// at once, never waited on or read without end.
struct SpecialFile {
  const char* name;
  // Creates the special file at the given path, which does not exist yet. It returns void, as
  // GoogleTest requires of a function that uses ASSERT_EQ.
  std::function<void(const std::string& path)> make;
  const char* message;  // after "parameter file '<path>'"
};

class NotARegularFile : public testing::TestWithParam<SpecialFile> {};

TEST_P(NotARegularFile, IsRefusedNamingIt) {
  const testing_support::TestFolder folder;
  const std::string path = folder.path(std::string("special_") + GetParam().name);
  // A failed ASSERT_EQ inside make leaves only that function, so the read below still runs and
  // reports its own mismatch.
  GetParam().make(path);
  EXPECT_EQ(error_message([&] { read_state_dict(path); }),
            "parameter file '" + path + "'" + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    testing::Values(SpecialFile{"fifo",
                                [](const std::string& path) {
                                  // A plain blocking open of a FIFO for reading waits until a
                                  // writer appears. None does here, so a reader that opened it
                                  // before checking its kind would hang the test.
                                  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                },
                                " is a FIFO, not a regular file"},
                    SpecialFile{"link_to_dev_zero",
                                [](const std::string& path) {
                                  // Reading /dev/zero never reaches an end. The expected message
                                  // names the device, not the link, which shows that the kind is
                                  // taken from the link's target.
                                  std::filesystem::create_symlink("/dev/zero", path);
                                },
                                " is a character device, not a regular file"},
                    SpecialFile{"link_to_folder",
                                [](const std::string& path) {
                                  std::filesystem::create_directory_symlink(kParams, path);
                                },
                                " is a folder, not a file"}),
    [](const testing::TestParamInfo<SpecialFile>& info) { return info.param.name; });

// The layout is seen before any record is gathered, so what a caller refuses by name or shape is
// never copied: this file's storage declaration would fail the gathering.
TEST(ReadStateDict, ChecksTheLayoutBeforeGathering) {
  // Lives outside the lambda so that the names survive the exception that ends the read.
  std::vector<std::string> seen;
  EXPECT_EQ(error_message([&] {
              read_state_dict(kParams + "storage_too_small.pt", [&](const StateDict& layout) {
                for (const StoredTensor& entry : layout) {
                  EXPECT_TRUE(entry.values.empty()) << entry.name;
                  seen.push_back(entry.name);
                }
                // Leaves read_state_dict through the callback. Had the gathering come first, the
                // message would be the one about 101 elements and 400 bytes.
                throw Error("refused by its layout");
              });
            }),
            "refused by its layout");
  // The list includes hl1.weight, whose storage is too small, and the entries after it, so the
  // layout is complete before that storage is checked.
  EXPECT_EQ(seen, (std::vector<std::string>{"bias", "inputLayer.weight", "hl1.weight", "hl1.bias",
                                            "outputLayer.weight", "outputLayer.bias"}));
}

TEST(ReadStateDict, MissingFileNamesThePathAndReason) {
  const std::string path = kParams + "absent.pt";
  // The system's own reason is part of the text, and the prefix differs from the "parameter file"
  // one of the broken files.
  EXPECT_EQ(error_message([&] { read_state_dict(path); }),
            "cannot open '" + path + "': No such file or directory");
}

// --- The pickle reader on its own ------------------------------------------------------------

TEST(Unpickler, ReadsTheTensorViewsOfAStateDict) {
  // The second argument is the name that opens the reader's error messages, as the tests below
  // show.
  const std::vector<PickledEntry> entries =
      unpickle_state_dict(read_file(kParams + "state_dict.pkl"), "pkl");
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[1].name, "inputLayer.weight");
  EXPECT_EQ(entries[1].tensor.storage_key, "1");
  EXPECT_EQ(entries[1].tensor.type, StorageType::Float32);
  EXPECT_EQ(entries[1].tensor.storage_numel, 210);
  EXPECT_EQ(entries[1].tensor.storage_offset, 0);
  EXPECT_EQ(entries[1].tensor.shape, (std::vector<std::int64_t>{10, 21}));
  // Strides count elements: entry (r, c) lies at 21 * r + c, so the last one, (9, 20), is element
  // 209 of the 210 in the storage.
  EXPECT_EQ(entries[1].tensor.stride, (std::vector<std::int64_t>{21, 1}));
  const char* names[] = {"bias",     "inputLayer.weight",  "hl1.weight",
                         "hl1.bias", "outputLayer.weight", "outputLayer.bias"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    // The fixture numbers its storages in entry order, so entry i views the storage with key i.
    EXPECT_EQ(entries[i].tensor.storage_key, std::to_string(i));
  }
}

// A stream cut anywhere (STOP is its last byte) is a truncation, never a crash or a result.
TEST(Unpickler, RejectsEveryTruncation) {
  const std::string pickle = read_file(kParams + "state_dict.pkl");
  // Starts at 1 because an empty stream has a different message, about the missing protocol
  // marker, which is covered by the first BadPickle case.
  for (std::size_t length = 1; length < pickle.size(); ++length) {
    const std::string message = error_message(
        [&] { unpickle_state_dict(std::string_view(pickle).substr(0, length), "pkl"); });
    // rfind with position 0 tests for a prefix. What follows it depends on where the cut falls, so
    // only the fixed part is compared.
    EXPECT_EQ(message.rfind("pkl: data.pkl is truncated: expected ", 0), 0u)
        << "length " << length << ": " << message;
  }
}

// Lowest byte first, as pickle stores the length of a BINUNICODE text: 258 becomes the bytes 02 01
// 00 00. Only the low 32 bits of the value are kept.
std::string little_endian_32(std::size_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// BINUNICODE of a text.
std::string text_op(const std::string& text) { return "X" + little_endian_32(text.size()) + text; }

// A state dictionary of one entry 'a': a tensor of `dimensions` extents of 1 in storage '0'.
std::string tensor_pickle(std::size_t dimensions) {
  std::string ones;
  // K is the opcode for a one-byte integer, so each pass pushes a 1. The same run serves as both
  // the sizes and the strides.
  for (std::size_t d = 0; d < dimensions; ++d) ones += "K\x01";
  // Builds an empty OrderedDict, pushes the key, then calls _rebuild_tensor_v2 with a persistent
  // storage reference, offset 0, sizes, strides, False and an empty dictionary. The offset's zero
  // byte is appended as a char because a C string would end at it. With extents of 1 only element
  // 0 is reached, so a storage of one element is enough for any number of dimensions.
  return "\x80\x02"s + "ccollections\nOrderedDict\n)R" + text_op("a") +
         "ctorch._utils\n_rebuild_tensor_v2\n(" + "(" + text_op("storage") +
         "ctorch\nFloatStorage\n" + text_op("0") + text_op("cpu") + "K\x01tQ" + "K"s + '\0' + "(" +
         ones + "t" + "(" + ones + "t" + "\x89" + "}" + "tR" + "s.";
}

// Holds std::string instead of const char* because pickles may contain zero bytes. For the same
// reason the literals in the table carry the s suffix.
struct PickleCase {
  std::string pickle;
  std::string message;  // after "pkl: data.pkl "
};

class BadPickle : public testing::TestWithParam<PickleCase> {};

TEST_P(BadPickle, IsRejected) {
  EXPECT_EQ(error_message([&] { unpickle_state_dict(GetParam().pickle, "pkl"); }),
            "pkl: data.pkl " + GetParam().message);
}

// Positions count from 0 and the protocol marker takes bytes 0 and 1. In the integer key case, }
// is byte 2, the two integers fill 3 to 6 and s is byte 7. With 5000 dictionaries, the 4097th is
// at byte 2 + 4096 = 4098. The 17 dimensions are refused at R, third from the end. Some literals
// are split because a following a or c would be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPickle,
    testing::Values(
        PickleCase{"", "does not start with a pickle protocol marker (at byte 0)"},
        PickleCase{"\x80\x04}."s, "uses pickle protocol 4, expected 2 (at byte 0)"},
        PickleCase{"\x80\x02]."s,
                   "has the opcode 0x5d, which a saved state dictionary does not use (at byte 2)"},
        PickleCase{"\x80\x02h\x05."s, "refers to memo entry 5, which was never set (at byte 2)"},
        PickleCase{"\x80\x02}K\x01K\x02s."s, "has a dictionary key that is an integer (at byte 7)"},
        PickleCase{"\x80\x02}X\x01\x00\x00\x00"
                   "aK\x01s."s,
                   "has the entry 'a' holding an integer, expected a tensor (at byte 13)"},
        PickleCase{"\x80\x02N."s, "holds None, expected a dictionary of tensors (at byte 4)"},
        PickleCase{"\x80\x02}.."s, "has bytes after the end of the pickle (at byte 4)"},
        PickleCase{"\x80\x02}}."s, "ends with an unbalanced stack (at byte 5)"},
        PickleCase{"\x80\x02X\xff\xff\xff\xff"s,
                   "is truncated: expected a string of 4294967295 bytes, 0 left (at byte 7)"},
        PickleCase{"\x80\x02"
                   "ctorch\nTensor\n."s,
                   "names 'torch.Tensor', which a state dictionary of floating-point tensors "
                   "does not hold (a whole saved network or another object is not read) (at "
                   "byte 2)"},
        PickleCase{"\x80\x02" + std::string(5000, '}') + ".",
                   "builds more than 4096 objects; a state dictionary needs far fewer (at byte "
                   "4098)"},
        PickleCase{tensor_pickle(17),
                   "has 17 values for the tensor size, more than the 16 that "
                   "are read (at byte " +
                       std::to_string(tensor_pickle(17).size() - 3) + ")"}),
    [](const auto& info) {
      // The index keeps the names distinct, even if two messages were to reduce to the same text.
      return std::to_string(info.index) + "_" + testing_support::case_name(info.param.message);
    });

// The accepted side of the limit whose refused side, 17 dimensions, is a BadPickle case.
TEST(Unpickler, ReadsATensorOfTheMostDimensionsRead) {
  const std::vector<PickledEntry> entries = unpickle_state_dict(tensor_pickle(16), "pkl");
  ASSERT_EQ(entries.size(), 1u);
  // Parentheses matter here: they make sixteen ones, where braces would make the two values 16 and
  // 1.
  EXPECT_EQ(entries[0].tensor.shape, std::vector<std::int64_t>(16, 1));
}

// One long key, memoized once and set into many dictionaries, costs a few bytes a time but asks
// for its whole length to be hashed each time: the read stops once that work passes 8 steps per
// byte of the pickle.
TEST(Unpickler, StopsWorkBeyondAFewStepsPerByte) {
  const std::size_t key_length = 100000;
  // The key is stored as memo entry 0, and q with its one-byte index follows the text. The header
  // is therefore 2 + 5 + 100000 + 2 = 100009 bytes.
  std::string pickle = "\x80\x02"s + text_op(std::string(key_length, 'k')) + "q" + '\0';
  const std::size_t header = pickle.size();
  // Each group is five bytes: a new dictionary, the key fetched from the memo, None, and the set.
  // The 200 dictionaries stay far below the limit of 4096 objects, so the work limit is the one
  // that is met.
  for (int i = 0; i < 200; ++i) pickle += "}h"s + '\0' + "Ns";
  pickle += ".";
  // The pickle has 101010 bytes, so the budget is 8 * 101010 + 4096 = 812176 steps, which pays for
  // hashing the key 8 times.
  const std::size_t affordable = (8 * pickle.size() + 4096) / key_length;
  // The ninth set is the one refused. Eight whole groups precede it and its s is at offset 4 of
  // its group, giving byte 100009 + 40 + 4 = 100053.
  const std::size_t failing_setitem = header + affordable * 5 + 4;
  EXPECT_EQ(error_message([&] { unpickle_state_dict(pickle, "pkl"); }),
            "pkl: data.pkl refers to its own objects so often that reading it would take more "
            "than 8 steps per byte; a state dictionary needs far fewer (at byte " +
                std::to_string(failing_setitem) + ")");
}

}  // namespace
}  // namespace quorvi
