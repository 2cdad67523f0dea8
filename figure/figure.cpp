/*
 * Turns a figure into JSON in two independent ways: to_json builds a tree of values, while
 * to_json_text streams tokens straight into a string. Both walk the traces first and the layout
 * second, with a helper for each repeated shape. The two paths share no code, so a member added,
 * renamed or moved in one has to be changed in the other as well.
 */
#include "figure/figure.hpp"

#include "json_io/token_writer.hpp"

namespace figure {

namespace {

// Starts from an explicit array, so an empty vector still gives [] and not a null value.
quorvi::Json number_array(const std::vector<double>& values) {
  quorvi::Json array = quorvi::Json::array();
  for (double value : values) array.push_back(value);
  return array;
}

quorvi::Json text_array(const std::vector<std::string>& values) {
  quorvi::Json array = quorvi::Json::array();
  for (const std::string& value : values) array.push_back(value);
  return array;
}

// Each vector of the trace becomes an array of its own, in the order and at the length the trace
// holds it; nothing here pairs up x, y, colours and texts.
quorvi::Json trace_json(const ScatterTrace& trace) {
  quorvi::Json marker = quorvi::Json::object();
  marker["color"] = text_array(trace.marker.color);
  marker["size"] = trace.marker.size;
  marker["opacity"] = trace.marker.opacity;

  quorvi::Json json = quorvi::Json::object();
  json["type"] = "scatter";
  json["mode"] = trace.mode;
  json["x"] = number_array(trace.x);
  json["y"] = number_array(trace.y);
  // Moved because marker is not used again, which spares a copy of the colour array.
  json["marker"] = std::move(marker);
  json["showlegend"] = trace.showlegend;
  json["name"] = trace.name;
  json["text"] = text_array(trace.text);
  return json;
}

// The title is nested one level down: "Dose" becomes {"title":{"text":"Dose"}}. An empty title
// keeps the same shape with an empty text.
quorvi::Json axis_json(const std::string& title) {
  quorvi::Json axis = quorvi::Json::object();
  axis["title"] = quorvi::Json::object();
  axis["title"]["text"] = title;
  return axis;
}

}  // namespace

quorvi::Json to_json(const Figure& figure) {
  quorvi::Json data = quorvi::Json::array();
  for (const ScatterTrace& trace : figure.data) data.push_back(trace_json(trace));

  quorvi::Json layout = quorvi::Json::object();
  layout["title"] = quorvi::Json::object();
  layout["title"]["x"] = figure.layout.title_x;
  layout["width"] = figure.layout.width;
  layout["height"] = figure.layout.height;
  layout["xaxis"] = axis_json(figure.layout.xaxis_title);
  layout["yaxis"] = axis_json(figure.layout.yaxis_title);

  quorvi::Json json = quorvi::Json::object();
  json["data"] = std::move(data);
  json["layout"] = std::move(layout);
  return json;
}

namespace {

// The text of to_json's tree written token by token: a figure of 50,000 points is some 200,000
// nodes, which took most of the figure's time to build and then to walk.
using quorvi::JsonTokenWriter;

// Counterpart of number_array; the brackets are written even when there are no values.
void write_numbers(JsonTokenWriter& writer, const std::vector<double>& values) {
  writer.begin_array();
  for (const double value : values) writer.real(value);
  writer.end_array();
}

void write_texts(JsonTokenWriter& writer, const std::vector<std::string>& values) {
  writer.begin_array();
  for (const std::string& value : values) writer.string(value);
  writer.end_array();
}

// Has to name the same members in the same order as trace_json. Each name call is followed by
// exactly one value, which may be a whole array or object, and each begin needs its matching end.
void write_trace(JsonTokenWriter& writer, const ScatterTrace& trace) {
  writer.begin_object();
  writer.name("type");
  writer.string("scatter");
  writer.name("mode");
  writer.string(trace.mode);
  writer.name("x");
  write_numbers(writer, trace.x);
  writer.name("y");
  write_numbers(writer, trace.y);
  writer.name("marker");
  writer.begin_object();
  writer.name("color");
  write_texts(writer, trace.marker.color);
  writer.name("size");
  writer.integer(trace.marker.size);
  writer.name("opacity");
  writer.real(trace.marker.opacity);
  writer.end_object();
  writer.name("showlegend");
  writer.boolean(trace.showlegend);
  writer.name("name");
  writer.string(trace.name);
  writer.name("text");
  write_texts(writer, trace.text);
  writer.end_object();
}

// Unlike axis_json, this writes the member's name as well as its value, so it must be called while
// the enclosing object is open and no other name is waiting for its value.
void write_axis(JsonTokenWriter& writer, const char* axis, const std::string& title) {
  writer.name(axis);
  writer.begin_object();
  writer.name("title");
  writer.begin_object();
  writer.name("text");
  writer.string(title);
  writer.end_object();
  writer.end_object();
}

}  // namespace

// The writer fills text, which is therefore declared first and outlives it. A figure without
// traces still gets "data":[] before its layout.
std::string to_json_text(const Figure& figure) {
  std::string text;
  JsonTokenWriter writer(text, JsonTokenWriter::Style::Compact);
  writer.begin_object();
  writer.name("data");
  writer.begin_array();
  for (const ScatterTrace& trace : figure.data) write_trace(writer, trace);
  writer.end_array();
  writer.name("layout");
  writer.begin_object();
  writer.name("title");
  writer.begin_object();
  writer.name("x");
  writer.real(figure.layout.title_x);
  writer.end_object();
  writer.name("width");
  writer.integer(figure.layout.width);
  writer.name("height");
  writer.integer(figure.layout.height);
  write_axis(writer, "xaxis", figure.layout.xaxis_title);
  write_axis(writer, "yaxis", figure.layout.yaxis_title);
  // Closes layout; the next call closes the outermost object and completes the text.
  writer.end_object();
  writer.end_object();
  return text;
}

}  // namespace figure
