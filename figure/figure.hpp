#pragma once

#include <string>
#include <vector>

#include "json_io/json_io.hpp"

// A scatter figure in the Plotly figure JSON schema, as plain data. Only the members the views use
// are modelled; everything else is left to the consumer's defaults (no style template is written).
namespace figure {

struct Marker {
  std::vector<std::string> color;  // one colour per point
  int size = 6;                    // pixels
  double opacity = 1.0;
};

struct ScatterTrace {
  std::string mode = "markers";
  // Plain arrays, never the typed-array ("bdata") form: consumers before plotly.js 2.28 cannot
  // read that form.
  std::vector<double> x;
  std::vector<double> y;
  Marker marker;
  bool showlegend = true;
  std::string name;
  std::vector<std::string> text;  // hover text, one per point
};

struct Layout {
  // layout.title must be an object since plotly.js 3; a figure without title text still sets x.
  double title_x = 0.5;
  int width = 700;
  int height = 450;
  std::string xaxis_title;
  std::string yaxis_title;
};

struct Figure {
  std::vector<ScatterTrace> data;
  Layout layout;
};

// The figure as a JSON object with the members data and layout.
quorvi::Json to_json(const Figure& figure);

// The compact JSON text of the figure (no white space between tokens, non-ASCII escaped).
std::string to_json_text(const Figure& figure);

}  // namespace figure
