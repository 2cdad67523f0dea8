// view_report: one self-contained page that shows a comparison's view files in any browser,
// offline, without the hosting application.
//
//   view_report USER_DATA_PATH COHORT1 COHORT2|noset2 OUTPUT_HTML
//
// Reads the four view files that build_views wrote for the comparison under USER_DATA_PATH and
// writes OUTPUT_HTML with plotly.js (found beside the program or under ../share/quorvi/), the
// page's script and styles and the data inlined. A failure prints one line on standard error and
// exits with status 1; the page is then not written.

#include <exception>
#include <iostream>
#include <string>

#include "common/error.hpp"
#include "common/files.hpp"
#include "report/plotly_script.hpp"
#include "report/report_page.hpp"
#include "report/view_files.hpp"

int main(int argc, char** argv) {
  try {
    if (argc < 5) {
      throw quorvi::Error(
          "expected four arguments: USER_DATA_PATH COHORT1 COHORT2|noset2 "
          "OUTPUT_HTML");
    }
    const quorvi::report::ViewFiles views =
        quorvi::report::read_view_files(argv[1], {argv[2], argv[3]});
    const std::string plotly = quorvi::report::read_plotly_script(quorvi::report::plotly_places());
    quorvi::write_file_atomically(argv[4], quorvi::report::render_report(views, plotly));
  } catch (const std::exception& error) {
    std::cerr << "view_report: " << quorvi::one_line(error.what()) << '\n';
    return 1;
  }
  return 0;
}
