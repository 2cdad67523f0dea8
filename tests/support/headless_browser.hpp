#pragma once

// Headless Chromium for the browser tests: found on PATH (users' browsers may live elsewhere than
// Debian's, so nothing assumes /usr/bin), started with the flags that keep it off the network, and
// the page's dumped DOM read back as text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "json_io/json_io.hpp"
#include "tests/support/run_program.hpp"

namespace quorvi::testing_support {

// Runs Chromium headless on a page file, with a fresh profile under `work_folder` and its output
// captured there too; `extra` adds arguments (what to dump, a window size) before the page. The
// background-networking flags matter on a machine without a network: without them Chromium keeps
// trying to reach its services. The whole run is bounded by two minutes.
inline ProgramRun run_headless_chromium(const std::string& chromium, const std::string& work_folder,
                                        const std::string& page_path,
                                        const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"120",
                                   chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + work_folder + "/profile",
                                   "--virtual-time-budget=30000"};
  // Chromium refuses to run as root inside its sandbox.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file://" + page_path);
  const std::string scratch = work_folder + "/chromium";
  std::filesystem::create_directories(scratch);
  return run_program("timeout", args, "", scratch);
}

// The text of a dumped element, with the entities that a DOM dump writes turned back.
inline std::string unescape_html(std::string text) {
  const std::vector<std::pair<std::string, std::string>> entities = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (std::size_t at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + character.size())) {
      text.replace(at, entity.size(), character);
    }
  }
  return text;
}

// The JSON that a checking script left in the element <pre id="`id`"> of a page dumped with
// --dump-dom: an object or an array. Anything else (no such element, a script that never ran or
// wrote an error) is a test failure that shows what the page or Chromium said, and gives null.
inline Json dumped_result(const ProgramRun& run, const std::string& id) {
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::string open = "<pre id=\"" + id + "\">";
  const std::size_t start = run.out.find(open);
  const std::size_t end = run.out.find("</pre>", start);
  if (start == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no element '" << id << "' in the page; Chromium said:\n" << run.err;
    return Json();
  }
  const std::string result =
      unescape_html(run.out.substr(start + open.size(), end - start - open.size()));
  if (!result.starts_with("{") && !result.starts_with("[")) {
    ADD_FAILURE() << "the page reports: " << result;
    return Json();
  }
  return parse_json(result, "the page's '" + id + "'");
}

}  // namespace quorvi::testing_support
