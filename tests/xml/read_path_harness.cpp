/*
 * Builds a small project in a Context from a ReadPathCase and runs the same text through either
 * the program's parser or the reference one. The order is fixed: a first detection pass with no
 * section, a second against sec/main, then the read pass built on the chosen template, then the
 * post-walk. The document state left behind is molded into strings in a ReadPathOutcome, so two
 * runs compare with plain equality. fuzz_case turns a fuzz input into such a case, and
 * read_path_difference runs both parsers and prints both outcomes when they disagree.
 */
#include "xml/read_path_harness.h"
#include "context/config.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "context/context.h"
#include "detect/morphology.h"
#include "xml/token_stream.h"
#include "notation/notation.h"
#include "xml/data_tree.h"
#include "xml/reference_read_path.h"
#include "xml/slot_filling.h"
#include "xml/tag_reader.h"

namespace korvane::testing {

namespace {

// A window that records what the reader shows.
class WindowDouble : public WindowPort {
 public:
  bool is_loaded() const override { return true; }
  void open_main_window(Context&) override {}
  void run_event_loop(Context&) override {}
  // Each lamp appends its enum's integer with no separator, so the outcome compares the whole
  // sequence of lamps shown during a run.
  void set_lamp(Lamp colour) override { lamps += std::to_string(static_cast<int>(colour)); }
  void add_unknown_chain(const std::string& row) override { rows += row + "\n"; }

  std::string lamps, rows;
};

// Rule texts in the value notation are parsed to a block and then read as a map.
Value rules(const std::string& text) { return to_map(to_block(text)); }

// Joins with single blanks: {"a","b"} gives "a b". An empty list gives "none", and so does a list
// whose parts are all empty, because out never stops being empty.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out.empty() ? "none" : out;
}

}  // namespace

// The printed text keeps its own trailing newline, so "unknown:" follows it directly with no
// separator added.
std::string ReadPathOutcome::describe() const {
  return "data: " + data + "\nmorphology: " + morphology + "\nprinted:\n" + printed + "unknown: " + unknown +
         "\nrows: " + rows + "\ntilda: " + tilda + "\nlatest: " + latest + "\nmetrics: " + metrics +
         "\nstack: " + stack + "\nheld: " + held + "\nlamps: " + lamps;
}

// The lambda selects which parser runs. A detecting pass is given that parser's
// fill_all_subsections_with_rules as its first-pass handler; every other pass gets an empty
// handler.
ReadPathOutcome run_read_path(const ReadPathCase& c, bool plain, const std::filesystem::path& data_folder) {
  // With `detecting`, the first detection pass's handler of each reader.
  // Each pass with its own record, which the outcome reads afterwards.
  auto parse = [plain](Context& ctx, std::string_view text, PassState& pass, bool detecting) {
    if (plain) {
      reference::run_parser(ctx, text, pass,
                            detecting ? reference::FirstPassHandler(reference::fill_all_subsections_with_rules)
                                      : reference::FirstPassHandler{});
    } else {
      korvane::run_parser(ctx, text, pass,
                          detecting ? FirstPassHandler(korvane::fill_all_subsections_with_rules) : FirstPassHandler{});
    }
  };

  std::ostringstream printed;
  Context ctx(printed);
  WindowDouble window;
  // The window is attached only when the case asks for it. Otherwise rows and lamps stay empty on
  // both paths.
  if (c.window) ctx.window = &window;
  ctx.app_data_folder = data_folder.string() + "/";
  ctx.project.project_name = "demo";
  ctx.config = settings_from(to_block(c.config));
  ctx.project.data_templates = rules(c.templates);
  // The templates text is parsed a second time, so the detection copy is a separate value from
  // data_templates and detection passes fill only this copy.
  ctx.project.data_templates_morphology = rules(c.templates);
  ctx.project.tags_matching_rules = rules(c.matching);
  ctx.project.grow_rules = rules(c.grow);
  if (!c.casting.empty()) ctx.project.tag_casting_rules = rules(c.casting);
  if (!c.extract.empty()) ctx.project.complex_extract_rules = rules(c.extract);
  ctx.options.skip_unknown_tags = c.skip_unknown;
  ctx.doc.file_guid = c.guid;

  const std::filesystem::path list = data_folder / "projects" / "demo" / "ignores" / "sec.txt";
  std::error_code ec;
  // The list left by an earlier run is removed first, and a missing file is not an error because
  // the result goes into ec. Without this, a case with ignore_file false could still see an old
  // list.
  std::filesystem::remove(list, ec);
  if (c.ignore_file) std::ofstream(list, std::ios::binary) << c.ignore_list;

  // The fast path's passes share their tokens, as in a parse.
  // Half the texts are taken down side by side, in runs of a few bytes.
  std::optional<TokenStreamScope> tokens;
  // The scope is declared at function level so that all three passes of the fast path read the
  // same tokens.
  if (!plain) {
    tokens.emplace(read_path_state(ctx), c.text);
    if (c.text.size() % 2 == 1) {
      tokens->stream().side_by_side_from = 0;
      tokens->stream().least_share = 1;
    }
  }

  // Detection: both passes, the second one against sec/main.
  PassState first_pass = PassState::detection(true);
  // This first pass runs before any section or sub-section is set; the section is set only for the
  // second pass.
  parse(ctx, c.text, first_pass, true);
  ctx.doc.section_name = "sec";
  ctx.doc.sub_section_name = "main";
  PassState second_pass = PassState::detection(false);
  parse(ctx, c.text, second_pass, false);

  // The normal read pass, as the parse driver starts it.
  ctx.doc.data_pointer = chosen_data_template(ctx);
  ctx.doc.list_of_tilda_words = collect_all_tilda_marked_keys_from_data(ctx);
  ctx.doc.data_pointer_map_metrics = get_nesting_levels_as_map_list(ctx.doc);
  ctx.doc.data = new_data_from_template(ctx.doc.data_pointer);
  PassState read_pass;
  parse(ctx, c.text, read_pass, false);
  // The Tilda values are captured before the post-walk, because the reference post-walk empties
  // both Tilda records.
  const std::string tilda_before = mold(ctx.doc.tilda_words_with_values);
  if (plain) {
    reference::post_walk(ctx);
  } else {
    korvane::post_walk(ctx);
  }

  ReadPathOutcome o;
  o.data = mold(ctx.doc.data);
  o.morphology = mold(ctx.project.data_templates_morphology);
  o.printed = printed.str();
  for (const std::string& u : ctx.doc.unknown_tag_list) o.unknown += u + "\n";
  o.rows = window.rows;
  o.tilda = tilda_before + " / " + join(ctx.doc.list_of_tilda_words);
  // The positions are blank-separated with a trailing blank; the field stays empty when no block
  // was ever grown.
  if (read_pass.latest_block_in_data)
    for (int p : *read_pass.latest_block_in_data) o.latest += std::to_string(p) + " ";
  o.metrics = mold(ctx.doc.data_pointer_map_metrics);
  o.stack = join(read_pass.tags_stack);
  o.held = read_pass.tag_with_attrs_name.value_or("-");
  o.lamps = window.lamps;
  return o;
}

ReadPathCase fuzz_case(std::string_view input) {
  // An empty input gives choice 0: every setting false, the ignore list present, no window, no
  // skip, and an empty text.
  const std::uint8_t choice = input.empty() ? 0 : static_cast<std::uint8_t>(input.front());
  // Bit 0 sets ignore-namespaces, bit 1 ignore-tag-attributes, bit 2 skip-schema-version-tag. For
  // example, 0x05 turns on the first and the third.
  auto word = [&](int bit) { return (choice >> bit) & 1 ? "true" : "false"; };
  ReadPathCase c;
  c.config = std::string("ignore-namespaces: ") + word(0) + " ignore-tag-attributes: " + word(1) +
             " skip-schema-version-tag: " + word(2) + " telegram-notifications: none";
  c.templates =
      "sec: #[main: #[id: #guid ~total: none n: none -code: none "
      "line: [sku: none ~qty: none uid: #guid tax: [rate: none]] note: [text: none] list: [entry: [v: none]]] "
      "alt: #[n: none sku: none]] other: #[x: #[a: none b: #guid]]";
  c.matching =
      "sec: #[n: [\"Doc N\" \"N\" \"Doc Line_no\"] sku: [\"Doc Line Sku\" \"Line Sku\"] qty: [\"Doc Line Qty\"] "
      "rate: [\"Doc Line Tax Rate\" \"Tax_rate\"] text: [\"Doc Note\"] total: [\"Doc Total\"] "
      "code: [\"Doc Code\" \"Doc_code\"] v: [\"Doc List Entry\"] id: [\"Doc Id\"]] "
      "other: #[a: [\"Doc N\" \"A\"]]";
  c.grow = "sec: [line: [\"Line\"] tax: [\"Tax\" \"Line_tax\"] note: [\"Note\"] entry: [\"Entry\"]] other: []";
  c.casting =
      "sec: [integer-list: [[to-integer to-float] [\"qty\" \"total\"]] float-list: [[to-float] [\"rate\"]] "
      "bool-list: [[reduce to-word] [\"v\"]]]";
  c.extract = "sec: [n: [total: [tag-value] n: [take tag-value 4]] total: [n: [tag-value]] sku: [code: [tag-value]]]";
  c.ignore_list = "[\"Doc\" \"Skip\"]\n[\"Doc\" \"Line\" \"Note\"]\n";
  // The list is absent only when bits 3 and 4 are both set (e.g. 0x18), which is one choice in
  // four.
  c.ignore_file = ((choice >> 3) & 3) != 3;
  c.window = (choice >> 5) & 1;
  c.skip_unknown = (choice >> 6) & 1;
  if (!input.empty()) c.text = std::string(input.substr(1));
  return c;
}

std::string read_path_difference(const ReadPathCase& c, const std::filesystem::path& data_folder) {
  // Both runs use the same data folder; each run removes and rewrites the ignore list before its
  // passes, so the order of the two runs does not matter.
  const ReadPathOutcome fast = run_read_path(c, false, data_folder);
  const ReadPathOutcome plain = run_read_path(c, true, data_folder);
  if (fast == plain) return {};
  return "--- program:\n" + fast.describe() + "\n--- plain:\n" + plain.describe();
}

}  // namespace korvane::testing
