// Runs one case (a small project and an XML text) through the program's read
// path or through the plain one of reference_read_path.cpp, and collects
// everything the two must agree on. Used by the differential test and by the
// tag reader's fuzz target; it needs no test framework.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::testing {

struct ReadPathCase {
  // Texts in the value notation.
  std::string config;     // the settings record
  std::string templates;  // section -> sub-section -> template; `sec/main` is parsed
  std::string matching;   // tag-matching rules
  std::string grow;       // grow rules
  std::string casting;    // casting rules, or empty
  std::string extract;    // complex-extract rules, or empty
  std::string ignore_list;
  bool ignore_file = true;  // whether `sec`'s ignore list exists
  bool skip_unknown = false;
  bool window = false;  // a window double that records what it is shown
  std::optional<std::string> guid = "GUID-1";
  std::string text;  // the XML document
};

// What a run leaves behind: the data tree, the detection copy of the
// templates, the printed lines, the unknown chains and the window's rows,
// the Tilda word bookkeeping, the Search start block, the node metrics, the
// tag stack, the held closing name and the lamp.
struct ReadPathOutcome {
  std::string data, morphology, printed, unknown, rows, tilda, latest, metrics, stack, held, lamps;
  bool operator==(const ReadPathOutcome&) const = default;
  std::string describe() const;
};

// The two detection passes (the second against `sec/main`), then a normal
// read pass of `sec/main` and the placing of waiting Tilda word values. The
// data folder must hold projects/demo/ignores/ (the case's ignore list is
// written there).
ReadPathOutcome run_read_path(const ReadPathCase& c, bool plain, const std::filesystem::path& data_folder);

// The case of the tag reader's fuzz target for one input: a small project
// (templates with nodes, GUID markers and marked keys; grow, casting and
// complex-extract rules, one of them a loop; an ignore list) whose first byte
// chooses the three tag settings, whether the ignore list exists, a window
// and "-su"; the rest of the input is the document.
ReadPathCase fuzz_case(std::string_view input);

// Both read paths on one case: an empty text when they agree, else what
// differs.
std::string read_path_difference(const ReadPathCase& c, const std::filesystem::path& data_folder);

}  // namespace korvane::testing
