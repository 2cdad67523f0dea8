#pragma once

#include <cstddef>
#include <string_view>

// The panels of the viewer configuration, which the generator writes and the report reads. They
// are the one part of it known by position: the viewer template's first panel becomes the cluster
// panel, the generator inserts the Set and the Confidence panel after it, and the template's other
// panels follow.

namespace quorvi {

inline constexpr std::string_view viewer_panels_member = "panels";

inline constexpr std::size_t cluster_panel_position = 0;
inline constexpr std::size_t set_panel_position = 1;
inline constexpr std::size_t confidence_panel_position = 2;
// The panels that every configuration holds, so at least this many.
inline constexpr std::size_t inserted_panels_end = confidence_panel_position + 1;

// Each panel's label; the inserted ones carry it as their id too.
inline constexpr std::string_view cluster_panel_name = "Cluster";
inline constexpr std::string_view set_panel_name = "Set";
inline constexpr std::string_view confidence_panel_name = "Confidence";

}  // namespace quorvi
