#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/provenance_reader.hpp"

// The parts of the page that carry what the classifier knew of its runs: a banner at the top with
// every doubt the researcher must see before reading the views, and a provenance block that traces
// each cohort's calls to their program, input and networks. Besides the log, the page is the only
// place where these reach the researcher: the hosting application shows the view files alone.

namespace quorvi::report {

// Below this many samples the page says that the embedding means little: the generator embeds
// each sample among its 15 nearest neighbours, so with fewer samples than 15 and the sample itself
// every neighbourhood spans the whole comparison, and the layout carries hardly any structure.
inline constexpr std::size_t few_samples_to_embed = 16;

// The banner: each cohort's demo-network marker and warnings, an uploaded cohort without a
// provenance record, and a comparison of fewer samples than few_samples_to_embed. Empty when
// there is nothing to say.
std::string notices_html(const std::vector<CohortOrigin>& origins, std::size_t samples);

// The provenance block: per cohort, where its calls come from.
std::string provenance_html(const std::vector<CohortOrigin>& origins);

}  // namespace quorvi::report
