// The command-line options, applied at every project opening, and the
// one-shot conversion of one XML file into a .json or .sql file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"

namespace korvane {

// What the options ask for beyond the run-state flags.
struct ConversionRequest {
  std::optional<std::string> input;   // path through the first ".xml"
  std::optional<std::string> output;  // output folder
  std::optional<std::string> format;  // "json" or "sql", any case
  bool job_refused = false;           // "-job=" gave no job number that the job file holds (or no job file)
  // The last "-input=" value, when its file name holds no ".xml": no input.
  std::optional<std::string> input_without_xml;
};

// The exit status of a headless run whose arguments are refused: an
// argument that is no option, before anything is opened or read.
inline constexpr int kExitArgumentRefused = 1;

// The arguments that are no option of the program nor one the window's
// toolkit takes for itself, in order. The options are whole arguments:
// "-proj" or "-proj=<name>", "-noui", "-start", "-su", "-lu", and "-job=",
// "-input=", "-output=" and "-format=" with their values, in any letter
// case.
std::vector<std::string> unknown_arguments(const std::vector<std::string>& args);

// The toolkit's own arguments among `args`, in order: "--display",
// "--class", "--name" and "--gtk-module" with their values (after "=" or as
// the next argument), and "--g-fatal-warnings".
std::vector<std::string> toolkit_arguments(const std::vector<std::string>& args);

// Refuses a run with unknown arguments: prints one "[ERROR]" line for each
// and the list of options, sets `ctx.exit_status` and returns true.
bool refuse_unknown_arguments(Context& ctx);

// The exit status of a headless run whose "-job=" gives no whole number or
// one that the job file does not hold: it ends before connecting.
inline constexpr int kExitJobRefused = 1;

// Applies the options of `args`: prints their messages, sets the job number
// and the run-state flags, and runs the one-shot conversion when an input
// and a format are given. Returns true when that conversion, or a refused
// job number, ends the run (under "-noui"): nothing more is to be done, and
// `ctx.exit_status` holds the outcome.
bool redefine_config_by_cmd_args(Context& ctx);

// The options part alone: flags, job number, messages; returns the
// conversion request.
ConversionRequest apply_command_line_options(Context& ctx);

// The output path of a conversion, or none after an "[ERROR]" line.
std::optional<std::string> conversion_output_path(Context& ctx, const ConversionRequest& request);

// How a one-shot conversion ended; its value is the exit status under
// "-noui".
enum class ConversionOutcome {
  Generated = 0,
  BadRequest = 1,      // no ".xml" or no base name in the input's name, unknown format
  InputNotParsed = 2,  // missing, a folder, unreadable, not UTF-8, no template
  OutputNotWritten = 3,
};

// Parses the input and writes the output file. The file is written, and
// "Generated:" printed, only for a parsed document written completely;
// otherwise one "[ERROR]" line says why and no file is left.
ConversionOutcome one_shot_conversion(Context& ctx, const ConversionRequest& request);

}  // namespace korvane
