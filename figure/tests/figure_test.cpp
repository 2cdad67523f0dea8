/*
 * Pins the JSON text of a figure in two ways. The first test compares to_json_text with a literal,
 * which fixes member order, spacing and escapes; the second compares it with the compact dump of
 * to_json's tree over awkward values.
 */
#include "figure/figure.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Figure, SerialisesTracesAndLayoutCompactlyInSchemaOrder) {
  figure::Figure fig;
  figure::ScatterTrace points;
  points.x = {1.5, -2.0};
  points.y = {0.25, 3.0};
  points.marker = {{"#9467bd", "#9467bd"}, 14, 1.0};
  points.name = "C1 Trial";
  points.text = {"s1", "s\xc3\xbc\"2"};
  // Without points, x, y, color and text must still appear, as [].
  figure::ScatterTrace empty;
  empty.marker.size = 14;
  empty.marker.opacity = 0.3;
  empty.name = "C1 REFA";
  fig.data = {points, empty};
  fig.layout = {0.5, 1000, 800, "Umap 1", "Umap 2"};

  EXPECT_EQ(figure::to_json_text(fig),
            R"({"data":[{"type":"scatter","mode":"markers","x":[1.5,-2.0],"y":[0.25,3.0],)"
            R"("marker":{"color":["#9467bd","#9467bd"],"size":14,"opacity":1.0},)"
            R"("showlegend":true,"name":"C1 Trial","text":["s1","s\u00fc\"2"]},)"
            R"({"type":"scatter","mode":"markers","x":[],"y":[],)"
            R"("marker":{"color":[],"size":14,"opacity":0.3},"showlegend":true,"name":"C1 REFA",)"
            R"("text":[]}],"layout":{"title":{"x":0.5},"width":1000,"height":800,)"
            R"("xaxis":{"title":{"text":"Umap 1"}},"yaxis":{"title":{"text":"Umap 2"}}}})");
}

// The text is written token by token; it must be the compact text of the figure's tree, whatever
// the numbers and texts.
TEST(Figure, TextIsTheCompactTextOfTheTree) {
  figure::Figure fig;
  figure::ScatterTrace trace;
  // 1e-05 and 1e16 lie where repr form turns to an exponent, and 0.1 + 0.2 needs 17 digits
  // (0.30000000000000004).
  trace.x = {0.0, -0.0, 1e-05, 3.5e-05, 1e16, 123456789.125, -1e-300, 0.1 + 0.2};
  trace.y = {1.0, 2.0, 1e15, 0.0001, -7.25, 1e300, 5e-324, 0.3};
  trace.marker.color = std::vector<std::string>(8, "#d62728");
  trace.text = {"a", "tab\there", "\x01", "\xe2\x82\xac", "quote\"", "back\\slash", "", "/"};
  trace.name = "C5 \xc3\xa9";
  trace.showlegend = false;
  fig.data = {trace, figure::ScatterTrace{}};
  fig.layout = {0.25, -3, 0, "", "\u2603"};
  // This proves agreement only: an error shared by both routes would pass here.
  EXPECT_EQ(figure::to_json_text(fig), quorvi::dump_json_compact(figure::to_json(fig)));
}

}  // namespace
