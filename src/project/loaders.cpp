#include "project/loaders.h"

#include <filesystem>

#include "base/file_output.h"
#include "context/config.h"
#include "context/helpers.h"
#include "notation/notation.h"
#include "project/project_files.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

// Whether the file is there to be read. Otherwise one "[ERROR]" line says
// why: the reason for a path that cannot be read as a file, else the
// missing-file line (`missing` and the path).
bool file_to_read(std::ostream& out, const std::string& path, std::string_view missing) {
  if (report_unreadable_file(out, path)) return false;
  std::error_code ec;
  if (fs::exists(path, ec)) return true;
  out << missing << path << "\n";
  return false;
}

std::string project_file(const Context& ctx, std::initializer_list<PathPart> tail) {
  std::vector<std::string> parts{ctx.app_data_folder, "projects", PathPart(ctx.project.project_name).text()};
  for (const PathPart& p : tail) parts.push_back(p.text());
  return block_to_vel_file(parts);
}

// The map of a rule or template file. A file that reads but is no sequence
// of pairs fails with the file named (a syntax error names it already).
Value map_of_file(const std::string& path) {
  Value loaded = load_file(path);
  try {
    return to_map(loaded);
  } catch (const Failure& e) {
    throw Failure(e.kind(), std::string(e.what()) + ": " + path);
  }
}

}  // namespace

void load_rule_file(Context& ctx, const RuleFile& file) {
  const std::string path = project_file(ctx, {"rules", file.name});
  if (!file_to_read(ctx.out, path, "[ERROR] File do not exists: ")) return;
  ctx.project.*file.rules = map_of_file(path);
}

std::vector<std::string> read_names_of_all_projects_in_folder(Context& ctx) {
  std::vector<std::string> names;
  const std::string folder = projects_folder(ctx.app_data_folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    ctx.out << "[ERROR] projects do not found!\n";
    ctx.out << "current dir: " << ctx.app_data_folder << "\n";
    return names;
  }
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

void load_job_config(Context& ctx) {
  const std::string path = project_file(ctx, {"config.txt"});
  if (!file_to_read(ctx.out, path, "[ERROR] project config file do not exists: ")) return;
  Value loaded;
  try {
    loaded = load_file(path);
  } catch (const SyntaxError& e) {
    // The reader quotes the text at the failure point, which may be a
    // password: keep what went wrong and the line only.
    throw SyntaxError("config.txt does not read in the value notation: " + e.reason() + " (line " +
                      std::to_string(e.line()) + "): " + path);
  }
  ctx.config = settings_from(loaded);
  report_lacking_settings(ctx.out, *ctx.config);
}

void load_project_job(Context& ctx) {
  const std::string path = project_file(ctx, {"job.txt"});
  if (!file_to_read(ctx.out, path, "[ERROR] File do not exists: ")) return;
  ctx.project.job_content = load_file(path);
}

void load_data_templates(Context& ctx) {
  const std::string path = project_file(ctx, {"templates", "data-templates.vel"});
  ctx.data_templates_file = path;
  if (!file_to_read(ctx.out, path, "[ERROR] File do not exists: ")) return;
  Value templates = map_of_file(path);
  Value morphology = map_of_file(path);
  ctx.project.data_templates = templates;
  ctx.project.data_templates_morphology = morphology;
}

void load_all_rule_files(Context& ctx) {
  for (const RuleFile& file : kRuleFiles) load_rule_file(ctx, file);
}

void load_matching_rules(Context& ctx) { load_rule_file(ctx, kTagsMatchingRules); }
void load_tag_casting_rules(Context& ctx) { load_rule_file(ctx, kTagsCastingRules); }
void load_complex_extract_rules(Context& ctx) { load_rule_file(ctx, kComplexExtractRules); }
void load_db_uniq_keys_constraints_rules(Context& ctx) { load_rule_file(ctx, kDbUniqKeysRules); }
void load_grow_rules(Context& ctx) { load_rule_file(ctx, kGrowRules); }
void load_injection_rules_rules(Context& ctx) { load_rule_file(ctx, kInjectionRules); }
void load_node_move_rules(Context& ctx) { load_rule_file(ctx, kNodeMoveRules); }

}  // namespace korvane
