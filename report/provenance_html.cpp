/*
 * Builds two HTML fragments from the same list of cohort origins: the banner of doubts and the
 * provenance section. Both tell apart a cohort with a record, an uploaded one without a record and
 * one that was not uploaded. The small helpers escape the cohorts' texts as they insert them, so
 * what they return is finished markup that must not be escaped again.
 */
#include "report/provenance_html.hpp"

#include "report/html_text.hpp"

// Each block ends its line and table cells stand apart, so that the page's source, and its text
// with the markup taken away, reads line by line.

namespace quorvi::report {

namespace {

constexpr const char* demo_marker = "demo networks, not for research use";

std::string samples_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " sample" : " samples");
}

// Stands in mid-sentence in both the banner and the provenance block, so it has no capital and no
// full stop; the callers add the full stop.
constexpr const char* older_table =
    "the table comes from an older version of the classifier, and its input matrix and networks "
    "cannot be checked";

// Starts in lower case because notices_html puts the cohort's name and a colon before it.
std::string no_record_text(const CohortOrigin& origin) {
  return "no provenance record lies beside its classified table (" +
         escape_html(origin.record_path) + " does not exist): " + older_table + ".";
}

std::string demo_notice(const CohortOrigin& origin) {
  return "<p class=\"demo-networks\"><strong>" + escape_html(origin.name) + ": " + demo_marker +
         ".</strong> Its samples were classified with the demo networks, trained on synthetic "
         "data for trying the tool.</p>\n";
}

std::string warnings_notice(const CohortOrigin& origin, const std::vector<std::string>& warnings) {
  std::string html = "<div class=\"cohort-warnings\"><p>The classification of <b>" +
                     escape_html(origin.name) + "</b> warned:</p>\n<ul>\n";
  for (const std::string& warning : warnings) html += "<li>" + escape_html(warning) + "</li>\n";
  return html + "</ul></div>\n";
}

std::string few_samples_notice(std::size_t samples) {
  return "<p class=\"few-samples\">This comparison holds only " + samples_text(samples) +
         ": an embedding of so few samples means little. Each sample is placed among its " +
         std::to_string(few_samples_to_embed - 1) +
         " nearest neighbours, more than the comparison holds, so the scatter's layout shows no "
         "reliable structure.</p>\n";
}

// A one-line row of the provenance table.
std::string row(const char* label, const std::string& value_html) {
  // value_html goes in as it is, so the caller must pass markup that is already escaped, through
  // escape_html or code(). The labels are literals of this code.
  return std::string("<tr><th>") + label + "</th> <td>" + value_html + "</td></tr>\n";
}

std::string code(const std::string& text) { return "<code>" + escape_html(text) + "</code>"; }

// An absent list and an empty one mean different things: without a list the number of warnings is
// unknown, while an empty list says that the run gave none.
std::string warnings_count_text(const ProvenanceRecord& record) {
  if (!record.warnings) return "not recorded by that version of the classifier";
  if (record.warnings->empty()) return "none";
  return std::to_string(record.warnings->size()) + ", shown at the top of the page";
}

std::string record_table(const CohortOrigin& origin, const ProvenanceRecord& record) {
  std::string networks = std::to_string(record.network_count);
  if (record.demo_networks) networks += std::string(", ") + demo_marker;
  return "<table class=\"provenance\"><tbody>\n" +
         row("classified table", code(origin.table_path)) +
         row("provenance record", code(origin.record_path)) +
         row("classifier version", escape_html(record.version)) +
         row("run time (UTC)", escape_html(record.run_time_utc)) +
         row("input matrix SHA-256", code(record.matrix_sha256)) + row("networks", networks) +
         row("ensemble SHA-256", code(record.ensemble_sha256)) +
         row("warnings", warnings_count_text(record)) + "</tbody></table>\n";
}

std::string cohort_provenance(const CohortOrigin& origin) {
  std::string html = "<h3>" + escape_html(origin.name) + "</h3>\n";
  // A cohort shown as "ABC2" was read from the files of "ABC", so the paths below carry the
  // shorter name; the sentence explains the difference.
  if (origin.loaded_name != origin.name) {
    html += "<p>The generator read the cohort <b>" + escape_html(origin.loaded_name) +
            "</b> for it: a cohort name loses one trailing \"2\" when it is loaded.</p>\n";
  }
  // This test must come before the one for the record: a reference cohort has no record either,
  // and would otherwise be reported as lacking one.
  if (!origin.uploaded) {
    return html +
           "<p>A reference cohort: its calls ship with the resources, and it needs no provenance "
           "record.</p>\n";
  }
  if (!origin.record) {
    return html + "<table class=\"provenance\"><tbody>\n" +
           row("classified table", code(origin.table_path)) +
           row("provenance record", "none: " + code(origin.record_path) + " does not exist") +
           "</tbody></table>\n<p>Without it, " + older_table + ".</p>\n";
  }
  return html + record_table(origin, *origin.record);
}

}  // namespace

// Goes through the cohorts once per kind of notice, so that the banner is grouped by kind and not
// by cohort: demo networks first, then missing records, then warnings, and last the small sample
// count. A cohort with a demo record that also holds warnings therefore appears twice.
std::string notices_html(const std::vector<CohortOrigin>& origins, std::size_t samples) {
  std::string notices;
  for (const CohortOrigin& origin : origins) {
    if (origin.record && origin.record->demo_networks) notices += demo_notice(origin);
  }
  for (const CohortOrigin& origin : origins) {
    if (origin.uploaded && !origin.record) {
      notices += "<p class=\"no-record\">" + escape_html(origin.name) + ": " +
                 no_record_text(origin) + "</p>\n";
    }
  }
  for (const CohortOrigin& origin : origins) {
    // A cohort without a record was dealt with by the loop above if it was uploaded, and a
    // reference cohort needs no notice. A record whose list of warnings is present but empty adds
    // nothing here.
    if (!origin.record) continue;
    if (!origin.record->warnings) {
      notices += "<p class=\"older-record\">" + escape_html(origin.name) +
                 ": its provenance record comes from a version of the classifier that did not "
                 "record the warnings of its run; the log of that run holds them.</p>\n";
    } else if (!origin.record->warnings->empty()) {
      notices += warnings_notice(origin, *origin.record->warnings);
    }
  }
  if (samples < few_samples_to_embed) notices += few_samples_notice(samples);
  // Returns no section at all, since an empty one would still stand on the page as an alert.
  if (notices.empty()) return "";
  return "<section id=\"notices\" class=\"notices\" role=\"alert\">\n" + notices + "</section>\n";
}

std::string provenance_html(const std::vector<CohortOrigin>& origins) {
  std::string html =
      "<section id=\"provenance-section\"><h2>Provenance</h2>\n"
      "<p class=\"hint\">Where each cohort's calls come from, as the classifier recorded them "
      "beside its table.</p>\n";
  for (const CohortOrigin& origin : origins) html += cohort_provenance(origin);
  return html + "</section>\n";
}

}  // namespace quorvi::report
