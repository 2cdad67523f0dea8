// Hostile inputs through the real programs: each one either gives the documented result or a
// clear one-line error naming the file and place, never a crash or a hang. The memory these runs
// take is measured by bench/hardening.
#include <cctype>
#include <functional>

#include "common/files.hpp"
#include "harness.hpp"
#include "json_io/json_io.hpp"
#include "paths/roots.hpp"
#include "tests/support/case_name.hpp"

namespace quorvi::testing_support {
namespace {

std::string base_matrix() { return format_tsv(random_matrix(3, 1)); }

// The base matrix with the first cell of the row labelled `label` replaced.
std::string with_cell(const std::string& label, const std::string& cell) {
  std::string text = base_matrix();
  // The newline and the tab make the whole label match: a search for BCL6 does not stop at
  // SV.BCL6. The header has no newline before it and cannot be found this way.
  std::size_t row = text.find("\n" + label + "\t");
  // The 2 steps over the newline and the tab around the label, to the first character of the cell.
  std::size_t start = row + label.size() + 2;
  // The cell ends at the next tab, so the row needs a second cell. A replacement that itself holds
  // a tab adds a field, which is how the ragged row is made.
  return text.replace(start, text.find('\t', start) - start, cell);
}

std::string with_row_label(const std::string& from, const std::string& to) {
  std::string text = base_matrix();
  // Adding 1 keeps the newline before the label. For the header field gene the search finds
  // nothing, and npos + 1 wraps to 0, which is just where gene stands. Any other label passed here
  // must exist as a row, or the start of the file would be overwritten.
  return text.replace(text.find("\n" + from + "\t") + 1, from.size(), to);
}

std::string replaced_all(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// The text as UTF-16 with its low bytes first, as spreadsheet programs save "Unicode text".
std::string utf16_little_endian(const std::string& ascii) {
  std::string text;
  // Each character becomes itself followed by a zero byte, so 'g' gives 67 00 in hexadecimal. This
  // is right for ASCII alone, where the high byte is zero. The braces pass two characters, so the
  // NUL is kept and does not end a string.
  for (char c : ascii) text.append({c, '\0'});
  return text;
}

std::string with_row_labels_in_lower_case() {
  LabelledTable m = random_matrix(3, 1);
  std::vector<std::string> labels = m.row_labels();
  for (std::string& label : labels) {
    // tolower() is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char first.
    for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  m.set_row_labels(labels);
  return format_tsv(m);
}

struct HostileMatrix {
  const char* name;
  // A function and not the finished text, so that inputs of many megabytes are built when their
  // own test runs and not while the cases are registered.
  std::function<std::string()> make;
  // The diagnostic after "label_cohort: ", {m} standing for the matrix path; empty for a run
  // that completes.
  std::string error;
};

class HostileMatrixTest : public ScratchRoot, public testing::WithParamInterface<HostileMatrix> {};

TEST_P(HostileMatrixTest, GivesTheResultOrAOneLineError) {
  const std::string matrix = GetParam().make();
  // Replaces the valid matrix that SetUp() wrote. The old table and the old log stay in place, to
  // show what a refused run leaves behind.
  write("matrix.tsv", matrix);
  Outcome outcome = launch_and_wait(classifier());
  std::string error = GetParam().error;
  // Replaces each {m} in turn, 3 being its length. The loop ends because the matrix path does not
  // contain {m}.
  for (std::size_t at; (at = error.find("{m}")) != std::string::npos;) {
    error.replace(at, 3, path("matrix.tsv"));
  }
  if (error.empty()) {
    EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.run.err, "");
    // A completed run records its cohort, so an unchanged log would mean that the step was
    // skipped.
    EXPECT_NE(read("log.json"), kOldLog);
  } else {
    EXPECT_EQ(outcome.run.exit_status, 1);
    EXPECT_EQ(outcome.run.err, "label_cohort: " + error + "\n");
    // A refused matrix must leave no trace: the older table and the log keep their bytes, and no
    // provenance file appears.
    EXPECT_EQ(read_file(table_path()), kOldTable);
    EXPECT_EQ(read("log.json"), kOldLog);
    EXPECT_FALSE(fs::exists(path("out/C_classified_samples.provenance.json")));
  }
}

// Names the cell that with_cell("SV.BCL6", ...) replaces, the first one of that row, under sample
// S0.
const std::string kCell = "'{m}', row 'SV.BCL6', column 'S0': ";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileMatrixTest,
    testing::Values(
        HostileMatrix{"Empty", [] { return std::string(); },
                      "{m}: the file is empty (no header line)"},
        HostileMatrix{"HeaderOnly", [] { return std::string("gene\tS0\tS1\n"); },
                      "'{m}': neither the row labels nor the column labels hold any of the 158 "
                      "required labels (such as MYD88 and TP53)"},
        HostileMatrix{"RaggedRow", [] { return with_cell("BCL6", "0\t1"); },
                      "{m}:3: 5 fields where the header has 4"},
        HostileMatrix{"ByteOrderMark", [] { return "\xEF\xBB\xBF" + base_matrix(); }, ""},
        HostileMatrix{"NulByteInACell", [] { return with_cell("SV.BCL6", std::string("1\0", 2)); },
                      kCell + "'1\\x00' is not a number"},
        HostileMatrix{"InvalidUtf8", [] { return with_row_label("gene", "gene\xff"); },
                      "{m}:1:5: invalid UTF-8"},
        HostileMatrix{"CarriageReturnsAlone",
                      [] { return replaced_all(base_matrix(), '\n', '\r'); }, ""},
        HostileMatrix{"MegabyteCell",
                      [] { return with_cell("SV.BCL6", std::string(1 << 20, 'x')); },
                      kCell + "'" + std::string(60, 'x') + "...' is not a number"},
        HostileMatrix{"MegabyteSampleLabel",
                      [] {
                        std::string text = base_matrix();
                        // The first S0 in the text is the one in the header. A label of 1048576
                        // characters is unusual but valid, so the run must complete.
                        return text.replace(text.find("S0"), 2, std::string(1 << 20, 's'));
                      },
                      ""},
        HostileMatrix{"MillionFeatureColumns",
                      [] {
                        std::string header = "sample", row = "S0";
                        // With the required labels as columns, the file is a matrix of samples by
                        // features holding a single sample.
                        for (const std::string& label : required_labels()) header += "\t" + label;
                        for (int i = 0; i < 1000000; ++i) header += "\tF" + std::to_string(i);
                        // The row needs as many cells as the header has features: the 158 required
                        // ones and the million extra ones, 1000158 in all. If the number of
                        // required labels changes, this 158 must change too, or the row is ragged.
                        for (int i = 0; i < 1000000 + 158; ++i) row += "\t1";
                        return header + "\n" + row + "\n";
                      },
                      ""},
        HostileMatrix{"Infinity", [] { return with_cell("SV.BCL6", "1e400"); },
                      kCell + "not a finite number"},
        HostileMatrix{"Inf", [] { return with_cell("SV.BCL6", "-inf"); },
                      kCell + "not a finite number"},
        HostileMatrix{"NaNIsMissing", [] { return with_cell("SV.BCL6", "NaN"); },
                      kCell + "the missing-value marker 'NaN' where a number is required"},
        HostileMatrix{"Hexadecimal", [] { return with_cell("SV.BCL6", "0x10"); },
                      kCell + "'0x10' is not a number"},
        HostileMatrix{"LeadingSpace", [] { return with_cell("SV.BCL6", " 1"); },
                      kCell + "' 1' is not a number"},
        HostileMatrix{"TrailingSpace", [] { return with_cell("SV.BCL6", "1 "); },
                      kCell + "'1 ' is not a number"},
        HostileMatrix{"NegativeZeroAndReals", [] { return with_cell("SV.BCL6", "-0"); }, ""},
        HostileMatrix{"RepeatedFeatureLabel", [] { return base_matrix() + "MYD88\t5\t5\t5\n"; },
                      "'{m}': the feature label 'MYD88' stands twice, at line 142, column 1 and at "
                      "line 160, column 1"},
        HostileMatrix{"RepeatedSampleLabel",
                      [] {
                        std::string text = base_matrix();
                        // The header becomes gene, S0, S0, S2, so the repeated names stand in
                        // columns 2 and 3.
                        return text.replace(text.find("S1"), 2, "S0");
                      },
                      "'{m}': the sample identifier 'S0' stands twice, at line 1, column 2 and at "
                      "line 1, column 3"},
        HostileMatrix{"RepeatedSampleRow",
                      [] {
                        LabelledTable m = transpose(random_matrix(3, 1));
                        m.set_row_labels({"S0", "S\n1", "S0"});  // the second spans two lines
                        return format_tsv(m);
                      },
                      "'{m}': the sample identifier 'S0' stands twice, at line 2, column 1 and at "
                      "line 5, column 1"},
        HostileMatrix{"LabelInOtherCase", [] { return with_row_label("TP53", "tp53"); },
                      "'{m}': the alteration matrix lacks 1 label: TP53 (for TP53_biallelic). "
                      "Labels are matched exactly, and 1 of the row labels differs from a required "
                      "one only in case: 'tp53' (TP53)"},
        HostileMatrix{"LabelWithTrailingSpace", [] { return with_row_label("TP53", "TP53 "); },
                      "'{m}': the alteration matrix lacks 1 label: TP53 (for TP53_biallelic)"},
        HostileMatrix{"NaMarker", [] { return with_cell("SV.BCL6", "NA"); },
                      kCell + "the missing-value marker 'NA' where a number is required"},
        HostileMatrix{"NanMarkerInLowerCase", [] { return with_cell("SV.BCL6", "nan"); },
                      kCell + "the missing-value marker 'nan' where a number is required"},
        HostileMatrix{"NoMyd88Row",
                      [] { return format_tsv(drop_rows(random_matrix(3, 1), {"MYD88"})); },
                      "'{m}': the row labels hold 157 of the 158 required labels (the column "
                      "labels none), but no row is labelled 'MYD88', by which a matrix of features "
                      "by samples is recognised, so the matrix was read as samples by features. "
                      "As features by samples it lacks 1 label: MYD88 (for TBL1XR1_vec)"},
        HostileMatrix{"EveryLabelInLowerCase", with_row_labels_in_lower_case,
                      "'{m}': neither the row labels nor the column labels hold any of the 158 "
                      "required labels (such as MYD88 and TP53). Labels are matched exactly, and "
                      "158 of the row labels differ from a required one only in case: 'sv.bcl6' "
                      "(SV.BCL6), 'bcl6' (BCL6), 'notch2' (NOTCH2), 'spen' (SPEN), 'dtx1' (DTX1), "
                      "'myd88.other' (MYD88.OTHER), 'tnfaip3' (TNFAIP3), 'tnip1' (TNIP1), "
                      "'bcl10' (BCL10), 'nfkbie' (NFKBIE) and 148 more"},
        HostileMatrix{"Utf16WithByteOrderMark",
                      [] { return "\xFF\xFE" + utf16_little_endian(base_matrix()); },
                      "{m}: the file is UTF-16 text (it begins with a UTF-16 byte-order mark), "
                      "not UTF-8; save it as UTF-8"},
        HostileMatrix{"Utf16WithoutByteOrderMark",
                      [] { return utf16_little_endian(base_matrix()); },
                      "{m}: the file is UTF-16 text (NUL bytes among its first bytes), not UTF-8; "
                      "save it as UTF-8"},
        // Spreadsheet programs end a table with lines of tabs, which hold no data.
        HostileMatrix{"TrailingLinesOfTabs",
                      [] { return base_matrix() + "\t\t\t\n\t\t\t\r\n\t\n\n"; }, ""},
        HostileMatrix{"LineOfTabsAmongTheRows",
                      [] {
                        std::string text = base_matrix();
                        return text.insert(text.find("\nBCL6\t") + 1, "\t\t\t\n");
                      },
                      "{m}:3: a line without data (empty, or only tabs) stands before line 4; "
                      "only the end of a file may hold such lines"}),
    [](const testing::TestParamInfo<HostileMatrix>& info) { return info.param.name; });

TEST_F(ScratchRoot, ALogNestedTooDeeplyIsRefusedAndKeptAsItWas) {
  std::string log = "{\"uploaded\": {}, \"x\": ";
  log.append(100000, '[');
  log.append(100000, ']');
  log.append("}");
  write("log.json", log);
  Outcome outcome = launch_and_wait(classifier());
  EXPECT_EQ(outcome.run.exit_status, 1);
  // Here 22 characters stand before the first bracket and the outer object is level 1, so the
  // 1000th bracket, at column 1022, is the first beyond the limit.
  EXPECT_EQ(outcome.run.err, "label_cohort: " + path("log.json") +
                                 ":1:1022: invalid JSON: nested deeper than 1000 levels\n");
  EXPECT_EQ(read("log.json"), log);
  // The table is already the new one, with a row for each of the 3 samples: the classifier writes
  // it before the log stops the run. A refused matrix, in contrast, leaves the old table.
  EXPECT_EQ(parse_tsv(read_file(table_path()), {.source_name = table_path()}).rows(), 3u);
}

// The 40-character notes of the 1200000 entries alone make 48 MB. The classifier has to add its
// own entry and give back the rest unchanged.
TEST_F(ScratchRoot, AHundredMegabyteLogIsCarriedOver) {
  {
    Json log = parse_json(kOldLog, "log");
    Json& history = log["history"];
    const std::string note(40, 'n');
    while (history.size() < 1200000) {
      history.push_back({{"cohort", "c" + std::to_string(history.size())}, {"note", note}});
    }
    const std::string text = dump_json(log);
    write("log.json", text);
    // The classifier rewrites log.json, so a second copy is kept from which the expected result is
    // built. The block around these lines frees the large document and its text before the program
    // starts.
    write("log.before", text);
  }
  Outcome outcome = launch_and_wait(classifier());
  ASSERT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
  Json expected = read_json_file(path("log.before"));
  expected["uploaded"]["C"] = {{"display", "C display"}, {"withUploaded", true}};
  // Compared as text, so the formatting of the rewritten log counts as well as its values.
  EXPECT_EQ(read("log.json"), dump_json(expected));
}

// Parameter archives whose declared sizes or offsets point outside them, or that are cut short.
class BrokenArchiveTest : public ScratchRoot, public testing::WithParamInterface<const char*> {};

TEST_P(BrokenArchiveTest, EndsTheRunWithOneLineNamingTheFile) {
  const std::string models = model_folder(path("res"));
  fs::create_directories(models);
  // The file name is appended directly, so the folder returned by model_folder() has to end in a
  // slash.
  const std::string archive = models + GetParam();
  fs::copy_file(
      std::string(QUORVI_SOURCE_DIR) + "/Quorvi_tool_for_app/tests/fixtures/params/" + GetParam(),
      archive);
  Launch launch = classifier();
  // args[4] is the resources folder in the list that classifier() builds. The new folder holds
  // nothing but the broken archive, so no intact model can hide the failure.
  launch.args[4] = path("res");
  Outcome outcome = launch_and_wait(launch);
  EXPECT_EQ(outcome.run.exit_status, 1);
  // The reason differs from one fixture to the next, so the test checks what they share: the
  // program's prefix, the path of the archive and a single line.
  EXPECT_TRUE(outcome.run.err.starts_with("label_cohort: ")) << outcome.run.err;
  EXPECT_NE(outcome.run.err.find(archive), std::string::npos) << outcome.run.err;
  EXPECT_EQ(std::count(outcome.run.err.begin(), outcome.run.err.end(), '\n'), 1);
  EXPECT_EQ(read_file(table_path()), kOldTable);
  EXPECT_EQ(read("log.json"), kOldLog);
}

// The parameters are file names, and a dot is not allowed in a test name, so case_name() derives
// the name.
INSTANTIATE_TEST_SUITE_P(Fixtures, BrokenArchiveTest,
                         testing::Values("view_beyond_storage.pt", "storage_too_small.pt",
                                         "truncated.pt", "corrupted.pt", "legacy.pt",
                                         "nonfinite.pt", "width0.pt", "zip64_corrupted.pt",
                                         "zip64_second_directory.pt", "zip64_size_claim.pt",
                                         "deflate_bomb.pt"),
                         [](const auto& info) { return testing_support::case_name(info.param); });

// Special files in the model folder: refused at once with one line naming them, instead of a run
// that waits on a FIFO forever or reads a device until memory runs out.
class SpecialModelFileTest : public ScratchRoot, public testing::WithParamInterface<const char*> {};

TEST_P(SpecialModelFileTest, EndsTheRunWithOneLineNamingIt) {
  const std::string models = model_folder(path("res"));
  fs::create_directories(models);
  const std::string entry = models + "net.pt";
  const std::string kind = GetParam();
  if (kind == "fifo") {
    // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would
    // wait forever.
    ASSERT_EQ(::mkfifo(entry.c_str(), 0666), 0);
  } else {
    // The parameter is itself the path of the device. The entry in the model folder is a link, so
    // the classifier must judge what the link leads to and not the link.
    fs::create_symlink(kind, entry);
  }
  Launch launch = classifier();
  launch.args[4] = path("res");
  Outcome outcome = launch_and_wait(launch);
  EXPECT_EQ(outcome.run.exit_status, 1);
  // The message goes on with a description that depends on the kind of file, so the comparison
  // stops after "is ".
  EXPECT_TRUE(outcome.run.err.starts_with("label_cohort: parameter file '" + entry + "' is "))
      << outcome.run.err;
  EXPECT_EQ(std::count(outcome.run.err.begin(), outcome.run.err.end(), '\n'), 1);
  EXPECT_EQ(read_file(table_path()), kOldTable);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialModelFileTest,
                         testing::Values("fifo", "/dev/zero", "/dev/null"),
                         [](const auto& info) { return testing_support::case_name(info.param); });

// Under a tight address-space limit the classifier starts and runs as usual, and a file too big for
// the limit ends the run with one line saying what was being read.
struct MemoryLimitCase {
  const char* name;
  const char* sparse_file;  // made 1 GiB long without taking disk space; empty: none
  std::string error;        // after "label_cohort: ", {f} standing for that file; empty: success
};

class MemoryLimitTest : public ScratchRoot, public testing::WithParamInterface<MemoryLimitCase> {};

TEST_P(MemoryLimitTest, EndsWithTheResultOrOneLineSayingWhatWasRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves far more address space than any limit here";
#endif
  const std::string models = model_folder(path("res"));
  fs::create_directories(models);
  // The complete demo models are copied, so that the ordinary run can succeed and a failing case
  // differs from it in one enlarged file.
  for (const auto& e : fs::directory_iterator(model_folder(kDemoResources))) {
    fs::copy_file(e.path(), models + e.path().filename().string());
  }
  Launch launch = classifier();
  launch.args[4] = path("res");
  std::string error = GetParam().error;
  if (*GetParam().sparse_file) {
    // One side is made a std::string because comparing two const char pointers would compare
    // addresses and not text.
    const std::string file =
        path(GetParam().sparse_file == std::string("matrix") ? "matrix.tsv"
                                                             : models + GetParam().sparse_file);
    // Cutting the file to nothing first drops its old content. Growing it again then gives a
    // single hole that reads as zero bytes.
    fs::resize_file(file, 0);
    // 1 << 30 is 1073741824, the size quoted in the message for the parameter file. It is about
    // ten times the limit set below, so the content cannot fit into memory.
    fs::resize_file(file, std::uintmax_t{1} << 30);
    error.replace(error.find("{f}"), 3, file);
  }
  // 100 MB: a fifth of the limit under which the classifier once aborted before main.
  Launch limited{"/bin/sh",
                 {"-c", "ulimit -v 100000 && exec \"$0\" \"$@\"", launch.program},
                 launch.folder,
                 {},
                 false};
  // After the script, sh takes the next argument as $0 and the rest as $@, so the program's own
  // arguments must follow its path. exec then replaces the shell, and the exit status is that of
  // the classifier, which inherits the limit. ulimit -v counts in units of 1024 bytes.
  limited.args.insert(limited.args.end(), launch.args.begin(), launch.args.end());
  Outcome outcome = launch_and_wait(limited);
  if (error.empty()) {
    EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
    return;
  }
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_EQ(outcome.run.err, "label_cohort: " + error + "\n");
  EXPECT_EQ(read_file(table_path()), kOldTable);
}

// The ordinary run shows that the limit alone does not make the classifier fail, so the other two
// failures come from the enlarged files.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryLimitTest,
    testing::Values(MemoryLimitCase{"ordinary_run", "", ""},
                    MemoryLimitCase{"huge_matrix", "matrix",
                                    "out of memory reading the alteration matrix '{f}'"},
                    MemoryLimitCase{
                        "huge_parameter_file", "demo_net_02.pt",
                        "out of memory reading parameter file '{f}' (1073741824 bytes)"}),
    [](const testing::TestParamInfo<MemoryLimitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvi::testing_support
