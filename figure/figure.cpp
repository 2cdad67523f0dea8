#include "figure/figure.hpp"

namespace figure {

namespace {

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
  json["marker"] = std::move(marker);
  json["showlegend"] = trace.showlegend;
  json["name"] = trace.name;
  json["text"] = text_array(trace.text);
  return json;
}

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

std::string to_json_text(const Figure& figure) {
  return quorvi::dump_json_compact(to_json(figure));
}

}  // namespace figure
