/*
 * Drives JsonTokenWriter by hand and compares its text with what the dump functions give for the
 * same value held as a tree. One test empties the buffer between tokens, so a writer that looked
 * back at its own output to place a comma would fail. The other hands over whole values inside an
 * array that is already open.
 */
#include "json_io/token_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_io/json_io.hpp"

namespace quorvi {
namespace {

using Style = JsonTokenWriter::Style;

std::string dumped(const Json& value, Style style) {
  return style == Style::Indented ? dump_json(value) : dump_json_compact(value);
}

// Written token by token, with the buffer drained after every token as a streaming caller drains
// it: the text is dump_json's, empty containers and repeated names included, in both styles.
TEST(JsonTokenWriter, TokensGiveTheTextOfTheWholeValue) {
  const Json expected = parse_json(R"({
      "rows": [{"a\u00e9": 1, "b": "x"}, {"a\u00e9": -12, "b": null}, {}],
      "empty": [],
      "nested": {"a\u00e9": 2.5, "b": true},
      "deep": [true, 0.5, {"b": NaN}],
      "tail": 12345678901234567890
    })",
                                   "expected");
  for (const Style style : {Style::Indented, Style::Compact}) {
    std::string buffer;
    std::string text;
    JsonTokenWriter writer(buffer, style);
    const auto drain = [&] {
      text += buffer;
      buffer.clear();
    };
    // The same two names at the third level and at the fourth.
    JsonTokenWriter::RepeatedNames names(std::vector<std::string>{"a\xc3\xa9", "b"});
    writer.begin_object();
    writer.name("rows");
    writer.begin_array();
    // A single digit and a longer negative number take different branches of append_json_integer.
    for (const std::int64_t value : {1, -12}) {
      writer.begin_object();
      drain();
      // The callback appends bare text, because members has already written the comma, line break
      // and name.
      writer.members(names, [&](std::size_t i, std::string& out) {
        if (i == 0) {
          append_json_integer(out, value);
        } else {
          out += value > 0 ? "\"x\"" : "null";
        }
      });
      writer.end_object();
      drain();
    }
    writer.begin_object();
    writer.end_object();
    writer.end_array();
    writer.name("empty");
    writer.begin_array();
    drain();
    writer.end_array();
    writer.name("nested");
    writer.begin_object();
    // Two containers are open here and three in the rows, so the layout key differs and the names
    // are laid out again.
    writer.members(names, [&](std::size_t i, std::string& out) {
      if (i == 0) {
        append_json_real(out, 2.5);
      } else {
        out += "true";
      }
    });
    writer.end_object();
    writer.name("deep");
    writer.begin_array();
    writer.boolean(true);
    writer.real(0.5);
    writer.begin_object();
    writer.name("b");
    writer.real(std::nan(""));
    writer.end_object();
    writer.end_array();
    writer.name("tail");
    // Too large for the signed 64-bit parameter of integer(), so it goes in as ready-made text.
    writer.json_value("12345678901234567890");
    writer.end_object();
    drain();
    EXPECT_EQ(text, dumped(expected, style));
  }
}

TEST(JsonTokenWriter, AWholeValueStandsWhereAScalarWould) {
  const Json inner = parse_json(R"({"k": [1, {"m": []}], "s": "\ud800"})", "inner");
  std::string text;
  JsonTokenWriter writer(text);
  writer.begin_array();
  writer.integer(7);
  // Its inner lines must be indented from the writer's current depth, not from zero.
  writer.value(inner);
  writer.value(Json::array());
  writer.end_array();
  EXPECT_EQ(text, dump_json(Json::array({7, inner, Json::array()})));
}

}  // namespace
}  // namespace quorvi
