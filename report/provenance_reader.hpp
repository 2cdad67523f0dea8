#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/view_files.hpp"

// What the page can tell of where each cohort's calls come from. view_report gets no dataset log,
// so a cohort counts as uploaded when its classified table lies under the user-data root; the
// provenance record beside that table is what the classifier knew of its run.

namespace quorvi::report {

// The members of a provenance record that the page shows (paths/provenance_names.hpp has the
// record's whole shape).
struct ProvenanceRecord {
  std::string version;
  std::string run_time_utc;
  std::string matrix_sha256;
  std::uint64_t network_count = 0;
  std::string ensemble_sha256;
  // Records from before the demo marker lack the member: those runs are not known to have used
  // demo networks.
  bool demo_networks = false;
  // Every warning of the classification. Records from versions that did not keep the warnings
  // lack the member, and then nothing is known of them but what that run's log said.
  std::optional<std::vector<std::string>> warnings;
};

// Reads a record's text; record_path names it in messages. Invalid JSON, a member that the page
// reads missing, or of another kind, is an error naming the file and the member.
ProvenanceRecord parse_provenance(std::string_view text, const std::string& record_path);

// One cohort of the comparison, as far as its classification can be traced.
struct CohortOrigin {
  std::string name;         // as the views show it
  std::string loaded_name;  // whose files the generator read: the name without one trailing "2"
  bool uploaded = false;    // its classified table lies under the user-data root
  std::string table_path;   // where an uploaded cohort's classified table lies
  std::string record_path;  // and its provenance record
  std::optional<ProvenanceRecord> record;  // an uploaded cohort's, when the file exists
};

// Each cohort of the comparison once, in order: a comparison of a cohort with itself ("X X2")
// has one.
std::vector<CohortOrigin> read_cohort_origins(const std::string& user_data_path,
                                              const Comparison& comparison);

}  // namespace quorvi::report
