#include "app/command_line.h"

#include <charconv>
#include <filesystem>
#include <fstream>

#include "base/errors.h"
#include "base/file_output.h"
#include "context/helpers.h"
#include "base/text.h"
#include "delivery/json.h"
#include "context/job_record.h"
#include "sql/sql_output.h"
#include "app/parse_file.h"
#include "app/startup.h"
#include "notation/pairs.h"

namespace korvane {

namespace {

// The text after the argument's first "=", to its end (none without "=").
std::optional<std::string> after_first_equals(const std::string& arg) {
  const auto at = arg.find('=');
  if (at == std::string::npos) return std::nullopt;
  return arg.substr(at + 1);
}

// An option value that is empty counts as not given.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Sets the job number of the argument; false, after an "[ERROR]" line, when
// the argument gives no whole number or one that the job file does not hold,
// or the project has no job file.
bool set_job_number(Context& ctx, const std::string& arg) {
  const auto first = arg.find('=');
  std::optional<int> number;
  if (first != std::string::npos) {
    const auto next = arg.find('=', first + 1);
    const std::string text = arg.substr(first + 1, next == std::string::npos ? std::string::npos : next - first - 1);
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) number = n;
  }
  if (!number) {
    ctx.out << "[ERROR] Job number is not a whole number in argument: " << arg << "\n";
    return false;
  }
  if (!ctx.project.job_content.is_block()) {
    ctx.out << "[ERROR] Project has no job to set the job number in: " << arg << "\n";
    return false;
  }
  // Without a list of jobs the job query says what is wrong.
  if (const std::optional<std::size_t> jobs = jobs_held(ctx.project.job_content);
      jobs && (*number < 1 || static_cast<std::size_t>(*number) > *jobs)) {
    ctx.out << "[ERROR] The job file holds no job number " << *number << " (its where-condition has " << *jobs
            << (*jobs == 1 ? " entry" : " entries") << "): " << arg << "\n";
    return false;
  }
  if (Value* value = job_field(ctx.project.job_content, "job-number")) {
    *value = Value::integer(*number).with_new_line(value->new_line());
  } else {
    Series& job = ctx.project.job_content.items();
    job.push_back(Value::set_word("job-number").with_new_line(true));
    job.push_back(Value::integer(*number));
  }
  ctx.out << "[WARNING] Job number from config was changes to: " << *number << "\n";
  return true;
}

// The path of an "-input=" argument, through the first ".xml" of its file
// name (a folder's name may hold ".xml" too).
std::optional<std::string> input_path(const std::string& arg) {
  const auto at = arg.find('=');
  if (at == std::string::npos) return std::nullopt;
  const auto separator = arg.find_last_of("/\\");
  const auto name = separator == std::string::npos || separator < at ? at + 1 : separator + 1;
  const auto xml = find_ci(arg, ".xml", name);
  if (xml == std::string::npos) return std::nullopt;
  return arg.substr(at + 1, xml + 4 - (at + 1));
}

bool is_option(const std::string& arg, std::string_view name) { return equal_ci(arg, name); }

// An option with a value: the argument begins with its name and "=".
bool is_valued_option(const std::string& arg, std::string_view name_and_equals) {
  return starts_with_ci(arg, name_and_equals);
}

bool is_program_option(const std::string& arg) {
  if (is_project_argument(arg)) return true;
  for (std::string_view name : {"-noui", "-start", "-su", "-lu"})
    if (is_option(arg, name)) return true;
  for (std::string_view name : {"-job=", "-input=", "-output=", "-format="})
    if (is_valued_option(arg, name)) return true;
  return false;
}

// How many arguments from `at` on the toolkit takes for itself: 0 when
// `args[at]` is none of its options. An option with a value takes the next
// argument as its value unless it brings one after "=".
std::size_t toolkit_argument_count(const std::vector<std::string>& args, std::size_t at) {
  const std::string& arg = args[at];
  if (arg == "--g-fatal-warnings") return 1;
  for (std::string_view name : {"--display", "--class", "--name", "--gtk-module"}) {
    if (arg == name) return at + 1 < args.size() ? 2 : 1;
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return 1;
  }
  return 0;
}

}  // namespace

std::vector<std::string> unknown_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> unknown;
  for (std::size_t at = 0; at < args.size();) {
    if (const std::size_t taken = toolkit_argument_count(args, at)) {
      at += taken;
      continue;
    }
    if (!is_program_option(args[at])) unknown.push_back(args[at]);
    ++at;
  }
  return unknown;
}

std::vector<std::string> toolkit_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> taken;
  for (std::size_t at = 0; at < args.size();) {
    const std::size_t count = toolkit_argument_count(args, at);
    for (std::size_t i = 0; i < count; ++i) taken.push_back(args[at + i]);
    at += count ? count : 1;
  }
  return taken;
}

bool refuse_unknown_arguments(Context& ctx) {
  const std::vector<std::string> unknown = unknown_arguments(ctx.args);
  if (unknown.empty()) return false;
  for (const std::string& arg : unknown) ctx.out << "[ERROR] Unknown argument: \"" << arg << "\"\n";
  ctx.out << "Options, each a whole argument (a value after \"=\", no blank): -proj=<name> (first), -noui, "
             "-start, -su, -lu, -job=<n>, -input=<path>.xml, -format=json|sql, -output=<folder>\n";
  ctx.exit_status = kExitArgumentRefused;
  return true;
}

ConversionRequest apply_command_line_options(Context& ctx) {
  ConversionRequest request;
  // An option is a whole argument: a path or another option's value that
  // holds "-noui" or "-su" switches nothing on.
  for (const std::string& arg : ctx.args) {
    if (is_valued_option(arg, "-job=") && !set_job_number(ctx, arg)) request.job_refused = true;
    if (is_option(arg, "-start")) {
      ctx.options.start_immediately = true;
      ctx.out << "Starting processing at application startup...\n";
    }
    if (is_option(arg, "-noui")) {
      ctx.options.show_ui = false;
      ctx.out << "[WARNING] UI disabled by command line options\n";
    }
    if (is_option(arg, "-lu")) {
      ctx.options.log_unknown_tags = true;
      ctx.out << "[WARNING] Log unknown tags. See logs folder.\n";
    }
    if (is_option(arg, "-su")) {
      ctx.options.skip_unknown_tags = true;
      ctx.out << "[WARNING] Skip unknown tags\n";
    }
    if (is_valued_option(arg, "-input=")) {
      // The last input given counts, also one that names no XML file.
      request.input = input_path(arg);
      request.input_without_xml.reset();
      if (request.input)
        ctx.run.file_full_path = *request.input;
      else
        request.input_without_xml = *after_first_equals(arg);
    }
    if (is_valued_option(arg, "-output=")) {
      if (auto folder = non_empty(after_first_equals(arg))) {
        std::error_code ec;
        if (std::filesystem::exists(*folder, ec))
          ctx.out << "Output folder: " << *folder << "\n";
        else
          ctx.out << "[ERROR] Output folder DO NOT exists: " << *folder << "\n";
        request.output = folder;
      }
    }
    if (is_valued_option(arg, "-format=")) {
      if (auto format = non_empty(after_first_equals(arg))) request.format = format;
    }
  }

  if (request.input && !request.output && !request.format) {
    ctx.out << "[WARNING] You specify only input XML\n"
               "          If you want to batch process this file you should specify also:\n"
               "          like: -output=D:\\processed\\data or -output=/home/user/data\n"
               "          and format\n"
               "          like: -format=json or -format=sql\n";
  } else if (request.input && request.output && !request.format) {
    ctx.out << "[WARNING] You should specify output format\n"
               "          like: -format=json or -format=sql\n";
  } else if (request.input && request.format && !request.output) {
    ctx.out << "[WARNING] You could specify output folder. Otherwise the folder with the original XML is used\n"
               "          like: -output=D:\\processed\\data or -output=/home/user/data\n";
  }
  return request;
}

std::optional<std::string> conversion_output_path(Context& ctx, const ConversionRequest& request) {
  const std::string& input = *request.input;
  const auto separator = input.find_last_of("/\\");
  if (separator == std::string::npos) {
    ctx.out << "[ERROR] Can't extract base name from input XML file\n";
    return std::nullopt;
  }
  std::string base = input.substr(separator + 1);
  if (const auto xml = find_ci(base, ".xml"); xml != std::string::npos) base.erase(xml);
  // A file named ".xml" has no base name: its output would be a hidden file.
  if (base.empty()) {
    ctx.out << "[ERROR] Can't extract base name from input XML file\n";
    return std::nullopt;
  }
  const std::string input_folder = input.substr(0, separator + 1);

  std::string file_name;
  if (equal_ci(*request.format, "json")) {
    file_name = base + ".json";
  } else if (equal_ci(*request.format, "sql")) {
    file_name = base + ".sql";
  } else {
    ctx.out << "[ERROR] Unknow output format: " << *request.format << "\n";
    return std::nullopt;
  }
  return block_to_vel_file({request.output ? *request.output : input_folder, file_name});
}

ConversionOutcome one_shot_conversion(Context& ctx, const ConversionRequest& request) {
  const std::optional<std::string> output_path = conversion_output_path(ctx, request);
  if (!output_path) return ConversionOutcome::BadRequest;

  // An input that was not parsed gives no output: the tree left by an
  // earlier parse (or an empty one) is not this file's. A text unchanged
  // since the last parse keeps its tree, which is written again.
  const Status parsed = parse_file(ctx);
  if (!parsed || (!ctx.doc.data_pointer.is_map() && !ctx.doc.data_pointer.is_block())) return ConversionOutcome::InputNotParsed;

  const bool json = equal_ci(*request.format, "json");
  // Without a window nobody reads `json_data` or `full_plain_text_sql`
  // afterwards: the document then goes straight from the tree into the
  // file, never whole in memory.
  const bool stream = !ctx.is_ui_loaded();
  // A composition that fails has said why: no file is left, and no second
  // line is printed for the write it gave up.
  Status composed = done();
  if (json && !stream) {
    convert_data_to_JSON(ctx.doc);
  } else if (!json && !stream) {
    composed = data_to_sql(ctx, true);
    if (!composed) return ConversionOutcome::OutputNotWritten;
  }

  const Status written = write_file_whole(*output_path, [&](std::ostream& file) {
    if (stream && json) {
      write_json_pretty(ctx.doc.data, file);
    } else if (stream) {
      composed = data_to_sql_streamed(ctx, file);
      if (!composed) return false;
    } else {
      const std::string& text = json ? ctx.doc.json_data : ctx.doc.full_plain_text_sql;
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return static_cast<bool>(file);
  });
  if (!composed) return ConversionOutcome::OutputNotWritten;
  if (!written) {
    ctx.out << "[ERROR] Can't write output file: " << written.error().message << "\n";
    return ConversionOutcome::OutputNotWritten;
  }
  ctx.out << "Generated: " << *output_path << "\n";
  return ConversionOutcome::Generated;
}

namespace {

// A conversion asked for an input that names no XML file.
ConversionOutcome refuse_input(Context& ctx, const ConversionRequest& request) {
  ctx.out << "[ERROR] Input is not an XML file (no \".xml\" in its name): " << *request.input_without_xml << "\n";
  return ConversionOutcome::BadRequest;
}

}  // namespace

bool redefine_config_by_cmd_args(Context& ctx) {
  if (ctx.args.empty()) {
    ctx.out << "No args passed. Use \"-proj=name -job=1\" for project name and config section numbers. "
               "\"-start\" for autostart parsing\n";
    return false;
  }
  const ConversionRequest request = apply_command_line_options(ctx);
  if (request.job_refused) {
    // Nothing runs with a job that the command line did not ask for: no
    // batch run, no conversion. Without a window the process ends now.
    ctx.options.start_immediately = false;
    if (!ctx.is_ui_loaded() && ctx.exit_status == 0) ctx.exit_status = kExitJobRefused;
    return !ctx.options.show_ui;
  }
  if (!request.format || !(request.input || request.input_without_xml)) return false;
  const ConversionOutcome outcome = request.input ? one_shot_conversion(ctx, request) : refuse_input(ctx, request);
  // Without a window the process ends with the conversion's status, also
  // when a window was asked for and none could open.
  if (!ctx.is_ui_loaded() && ctx.exit_status == 0) ctx.exit_status = static_cast<int>(outcome);
  return !ctx.options.show_ui;
}

}  // namespace korvane
