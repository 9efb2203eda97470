#include "xml/slot_filling.h"

#include <utf8proc.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"
#include "context/window.h"
#include "engine/rules.h"
#include "notation/notation.h"
#include "xml/data_tree.h"
#include "xml/node_growth.h"
#include "xml/read_pass.h"
#include "xml/slot_index.h"
#include "xml/tag_reader.h"

namespace korvane {

namespace {

bool is_key_mark(char c) { return c == '!' || c == '-' || c == '+' || c == '~'; }

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Puts a value into a pair, keeping the pair's layout mark.
void set_keeping_mark(Value& place, const Value& value) {
  bool mark = place.new_line();
  place = value;
  place.set_new_line(mark);
}

// False when two texts that begin with different ASCII letters, or one of
// them empty, cannot be equal without regard to case; true when they may.
bool may_equal_ci(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.size() == b.size();
  const auto ca = static_cast<unsigned char>(a.front()), cb = static_cast<unsigned char>(b.front());
  if ((ca | cb) & 0x80) return true;
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return lower(ca) == lower(cb);
}

bool list_holds(const std::vector<std::string>& words, std::string_view word) {
  for (const std::string& w : words)
    if (may_equal_ci(w, word) && equal_ci(w, word)) return true;
  return false;
}

void remove_first(std::vector<std::string>& words, std::string_view word) {
  for (auto it = words.begin(); it != words.end(); ++it) {
    if (may_equal_ci(*it, word) && equal_ci(*it, word)) {
      words.erase(it);
      return;
    }
  }
}

// Whether the key is on the list of Tilda words, looked for only when the
// list has changed since it was last found missing.
bool look_for_tilda_word(const std::vector<std::string>& list, const ReadPass::KeyRules& rules) {
  if (list_holds(list, rules.key)) return true;
  rules.tilda_list_without = list.data();
  rules.tilda_list_size = list.size();
  return false;
}

inline bool is_tilda_word(const DocumentState& doc, const ReadPass::KeyRules& rules) {
  const std::vector<std::string>& list = doc.list_of_tilda_words;
  if (list.empty()) return false;
  if (rules.tilda_list_without == list.data() && rules.tilda_list_size == list.size()) return false;
  return look_for_tilda_word(list, rules);
}

// One placement: the key (which a marked top-level map key may extend with
// its mark), the value, the block whose Slots alone may take it (when set),
// and the flag shared by the whole walk.
struct Fill {
  DocumentState& doc;
  std::string key;
  Value value;
  const Series* within = nullptr;
  bool filled = false;
  Series* filled_items = nullptr;  // where it filled: the block's pairs and the pair number
  std::size_t filled_pair = 0;
};

void fill_level(Fill& fill, const Value& level, bool inside) {
  const bool in_map = level.is_map();
  inside = inside || (fill.within && level.is_block() && &level.items() == fill.within);
  for (std::size_t i = 0; i < pair_count(level); ++i) {
    if (is_node_value(pair_value(level, i))) {
      Value node = pair_value(level, i);
      fill_level(fill, node, inside);
      continue;
    }
    Value& value = pair_value(level, i);
    Value& key = pair_key(level, i);

    if (value.is_issue() && equal_ci(value.text(), "guid")) {
      const auto& guid = fill.doc.file_guid;
      set_keeping_mark(value, guid ? Value::string(*guid) : Value::none());
    }

    std::string name = key_name(key);
    if (!name.empty() && is_key_mark(name.front())) {
      if (in_map) {
        // A template's top level keeps its marks; the key matches through them.
        if (equal_ci(std::string_view(name).substr(1), fill.key)) fill.key = name.front() + fill.key;
      } else {
        name.erase(0, 1);
        if (key.has_text()) key.text_to_change().erase(0, 1);
        new_line_all_skip(level.items(), 0, true, 2);
      }
    }

    if (!fill.filled && inside && value.is_none_like() && equal_ci(name, fill.key)) {
      set_keeping_mark(value, fill.value);
      fill.filled = true;
      if (level.is_block()) {
        fill.filled_items = &level.items();
        fill.filled_pair = i;
      }
      ++fill.doc.filled_slots;
      remove_first(fill.doc.list_of_tilda_words, fill.key);
      if (fill.doc.tilda_words_with_values.is_map()) fill.doc.tilda_words_with_values.map_data().remove(fill.key);
      return;  // the rest of this block is not visited
    }
  }
}

// What a walk of a template of the detection copy can change, marks aside.
std::string base_name(std::string_view name) {
  std::size_t from = 0;
  while (from < name.size() && is_key_mark(name[from])) ++from;
  return casefold(name.substr(from));
}

void summarize(TemplateSummary& summary, const Value& level) {
  const bool in_map = level.is_map();
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    const Value& value = pair_value(level, i);
    if (is_node_value(value)) {
      summarize(summary, value);
      continue;
    }
    const std::string name = key_name(pair_key(level, i));
    if (value.is_issue() && equal_ci(value.text(), "guid")) ++summary.dirty;
    if (!in_map && !name.empty() && is_key_mark(name.front())) ++summary.dirty;
    if (value.is_none_like()) summary.empty_slot_names.insert(base_name(name));
  }
}

TemplateSummary& refreshed(TemplateSummary& summary, const Value& start) {
  if (!summary.known) {
    summary = TemplateSummary{};
    summarize(summary, start);
    summary.known = true;
  }
  return summary;
}

bool first_idle_walk(TemplateSummary& summary, const ReadPass::KeyRules& key) {
  if (summary.idle.size() <= key.number) summary.idle.resize(key.number + 1, -1);
  std::int8_t& idle = summary.idle[key.number];
  idle = summary.empty_slot_names.count(key.base) == 0 ? 1 : 0;
  return idle == 1;
}

inline bool idle_walk(TemplateSummary& summary, const ReadPass::KeyRules& key) {
  if (summary.dirty != 0) return false;
  if (key.number < summary.idle.size() && summary.idle[key.number] >= 0) return summary.idle[key.number] == 1;
  return first_idle_walk(summary, key);
}

void after_fill(DocumentState& doc, const ReadPass::KeyRules& rules) {
  const std::string& key = rules.key;
  ++doc.filled_slots;
  if (is_tilda_word(doc, rules)) remove_first(doc.list_of_tilda_words, key);
  Value& waiting = doc.tilda_words_with_values;
  if (waiting.is_map() && !waiting.map_data().empty()) waiting.map_data().remove(key);
}

// The last part of `data_walk`: the walk that fills one slot. In a normal pass the
// slot index of the data tree does it; in template detection a walk that can
// change nothing in its template is left out; otherwise the walk goes
// through every pair.
bool walk_for_slot(DocumentState& doc, ReadPass& pass, const Value& start, const ReadPass::KeyRules& rules,
                   const Value& value, const Value* within) {
  const std::string& key = rules.key;
  if (pass.slots) {
    const std::uint32_t block = pass.slots->block_of(start);
    const std::uint32_t region = within ? pass.slots->block_of(*within) : 0;
    if (block && (region || !within)) {
      const bool filled = pass.slots->walk(block, rules.number, rules.folded, key, value, doc.file_guid, region);
      if (filled) {
        after_fill(doc, rules);
        if (pass.note_fill && !pass.first_fill) {
          const SlotIndex::Filled& at = pass.slots->last_filled();
          pass.first_fill = ReadPass::FilledSlot{at.items, at.block, at.pair};
        }
      }
      return filled;
    }
    // A walk the index cannot follow: the plain walk from here on.
    pass.slots.reset();
  } else if (TemplateSummary* summary = template_summary(pass, start)) {
    if (idle_walk(*summary, rules)) return false;
    summary->known = false;  // made again before the next walk
  }
  Fill fill{doc, key, value, within && within->is_block() ? &within->items() : nullptr};
  fill_level(fill, start, !within);
  if (fill.filled && pass.note_fill && !pass.first_fill)
    pass.first_fill = ReadPass::FilledSlot{fill.filled_items, 0, fill.filled_pair};
  return fill.filled;
}

// Whether the chosen template has a Slot of the key at its top level,
// outside every node (marks aside); asked once per key and pass.
bool top_level_slot(Context& ctx, ReadPass& pass, const ReadPass::KeyRules& rules) {
  if (pass.top_level_slots.size() <= rules.number) pass.top_level_slots.resize(rules.number + 1, -1);
  std::int8_t* known = &pass.top_level_slots[rules.number];
  if (*known >= 0) return *known == 1;
  const std::string& wanted = rules.base;
  bool found = false;
  const Value& level = ctx.doc.data_pointer;
  for (std::size_t i = 0, n = pair_count(level); i < n && !found; ++i) {
    const Value& value = pair_value(level, i);
    found = !is_node_value(value) && value.is_none_like() && base_name(key_name(pair_key(level, i))) == wanted;
  }
  *known = found ? 1 : 0;
  return found;
}

// Whether `data` holds an empty Slot of the key among its own pairs, which
// stand before every grown node: a Slot outside every repeated node.
bool empty_top_level_slot(const DocumentState& doc, const ReadPass::KeyRules& rules) {
  const std::string& wanted = rules.base;
  const Value& level = doc.data;
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    const Value& value = pair_value(level, i);
    if (is_node_value(value)) break;
    if (value.is_none_like() && base_name(key_name(pair_key(level, i))) == wanted) return true;
  }
  return false;
}

void place_read(Context& ctx, ReadPass& pass, const ReadPass::KeyRules& rules, Value value);

// One walk of the value of the key of `rules`; `within`, when given, the
// block whose Slots alone may take the value. False when the value found no
// Slot to go to (a Tilda word's waits for the post-walk).
bool place(Context& ctx, ReadPass& pass, const Value& start, const ReadPass::KeyRules& rules, Value value,
           const Value* within = nullptr, bool read_now = false) {
  const std::string& name = rules.key;
  set_lamp(ctx, Lamp::Blue);

  // In template detection a walk that can change nothing in its template,
  // for a key that is no Tilda word, has nothing left to do.
  if (TemplateSummary* summary = template_summary(pass, start);
      summary && idle_walk(*summary, rules) && !is_tilda_word(ctx.doc, rules)) {
    set_lamp(ctx, Lamp::Green);
    return true;
  }

  // A text shared with copies is copied only when the clean-up changes it.
  if (value.is_string() && needs_cleanup(value.text())) string_cleanup(value.text_to_change());

  // Keeps `name` on the list of keys in extraction until this walk ends.
  struct ExtractionMark {
    std::vector<std::string>* keys = nullptr;
    ~ExtractionMark() {
      if (keys) keys->pop_back();
    }
  } extracting;
  if (!in_detection_mode(pass)) {
    if (rules.extract) {
      // Rules that lead back to a key whose extraction is running further up
      // would never end: that key is placed without extracting it again.
      if (list_holds(pass.state.keys_in_extraction, name)) {
        ctx.out << "[ERROR] Complex extraction rules lead back to a key being extracted: " << name << "\n";
      } else {
        pass.state.keys_in_extraction.push_back(name);
        extracting.keys = &pass.state.keys_in_extraction;
        pass.state.complex_extract_queue = rules.extraction->run(value);
        if (!pass.state.complex_extract_queue.is_map()) pass.state.complex_extract_queue = Value::map();
        MapData& queue = pass.state.complex_extract_queue.map_data();
        if (const Value* own = queue.find(name)) {
          value = *own;
          queue.remove(name);
        }
      }
    }
    // A key that no casting entry lists keeps its value.
    if (rules.cast) value = cast_by_action(ctx.out, rules.cast_action, value);
  }

  if (is_tilda_word(ctx.doc, rules)) {
    if (!ctx.doc.tilda_words_with_values.is_map()) ctx.doc.tilda_words_with_values = Value::map();
    ctx.doc.tilda_words_with_values.map_data().put(name, value);
  }

  // A value read now whose key has a Slot at the top level, which the walk
  // from a Search start block inside the tree did not place (values after
  // repeated nodes nested deeper than one level), goes to the first empty
  // Slot of the key from `data` when that is a top-level one: never into an
  // instance of a repeated node, which is closed (no open instance holds the
  // key). The top-level pairs come first in `data`, so the walk from there
  // fills that Slot.
  bool placed = walk_for_slot(ctx.doc, pass, start, rules, value, within);
  if (!placed && read_now && !within && ctx.doc.data.is_block() && start.is_block() &&
      &start.items() != &ctx.doc.data.items() && top_level_slot(ctx, pass, rules) && empty_top_level_slot(ctx.doc, rules))
    placed = walk_for_slot(ctx.doc, pass, ctx.doc.data, rules, value, nullptr);
  placed = placed || is_tilda_word(ctx.doc, rules);

  // Values that complex extraction gave for other keys are placed now, each
  // by a full walk of its own, as values read now are.
  // The queue is taken whole before its values are placed: a queued key with
  // acceptors of its own fills the queue anew, and the values still waiting
  // here must not be lost with it.
  if (pass.state.complex_extract_queue.is_map() && !pass.state.complex_extract_queue.map_data().empty()) {
    std::vector<std::pair<std::string, Value>> queued;
    for (const auto& entry : pass.state.complex_extract_queue.map_data().entries())
      queued.emplace_back(key_name(entry.first), entry.second);
    pass.state.complex_extract_queue = Value::map();
    for (auto& [queued_name, queued_value] : queued) place_read_value(ctx, pass, queued_name, std::move(queued_value));
  }

  set_lamp(ctx, Lamp::Green);
  return placed;
}

// A value read now that matched a rule but found no Slot to go to: counted
// with the path of its open elements, for the warning at the end of the read
// pass. That path is what a rule or an ignore list is written with (the
// unknown chains are recorded by it too); the tag stack may hold comments,
// the DOCTYPE and self-closing grow tags never closed, or nothing at all for
// the text of an element with attributes. Paths that differ only in letter
// case are one, as rules compare them.
void note_dropped_value(Context& ctx, ReadPass& pass) {
  if (in_detection_mode(pass)) return;
  auto& dropped = ctx.doc.dropped_value_chains;
  std::string chain = tag_chain(pass.state.element_stack);
  std::string folded = casefold(chain);
  auto known = pass.dropped_chains.find(folded);
  if (known == pass.dropped_chains.end()) {
    std::size_t at = 0;
    while (at < dropped.size() && !equal_ci(dropped[at].first, chain)) ++at;
    if (at == dropped.size()) dropped.emplace_back(std::move(chain), 0);
    known = pass.dropped_chains.emplace(std::move(folded), at).first;
  }
  ++dropped[known->second].second;
}

// A value read now: into the newest open instance that holds a Slot of the
// key, if one does, else from the Search start block. An instance that the
// Search start block holds is walked to from there, as the start block's
// GUID markers and key marks ask; one that it does not hold is walked alone.
void place_read(Context& ctx, ReadPass& pass, const ReadPass::KeyRules& rules, Value value) {
  const PassState::OpenInstance* instance = newest_open_instance(ctx.doc, pass, rules.key, &rules);
  bool placed = false;
  if (!instance) {
    placed = place(ctx, pass, path_to_latest_block_in_data(ctx, pass.state), rules, std::move(value), nullptr, true);
  } else {
    const Value block = instance->block;  // the list may change during the walk
    const std::vector<int> no_path;
    const std::vector<int>& start_path = pass.state.latest_block_in_data ? *pass.state.latest_block_in_data : no_path;
    const bool holds = start_path.size() <= instance->path.size() &&
                       std::equal(start_path.begin(), start_path.end(), instance->path.begin());
    placed = holds ? place(ctx, pass, path_to_latest_block_in_data(ctx, pass.state), rules, std::move(value), &block)
                   : place(ctx, pass, block, rules, std::move(value));
  }
  if (!placed) note_dropped_value(ctx, pass);
}

}  // namespace

void empty_slot_again(Context& ctx, ReadPass& pass, const ReadPass::FilledSlot& slot, const ReadPass::KeyRules& key) {
  if (!slot.items || 2 * slot.pair + 1 >= slot.items->size()) return;
  Value& place = (*slot.items)[2 * slot.pair + 1];
  if (place.is_none_like() || is_node_value(place) || base_name(key_name((*slot.items)[2 * slot.pair])) != key.base)
    return;
  set_keeping_mark(place, Value::none());
  if (ctx.doc.filled_slots > 0) --ctx.doc.filled_slots;
  if (pass.slots && slot.index_block)
    pass.slots->slot_emptied(slot.index_block, static_cast<std::uint32_t>(slot.pair));
}

TemplateSummary* template_summary(ReadPass& pass, const Value& start) {
  if (pass.slots || !in_detection_mode(pass) || !(start.is_map() || start.is_block())) return nullptr;
  const void* storage =
      start.is_map() ? static_cast<const void*>(&start.map_data()) : static_cast<const void*>(&start.items());
  return &refreshed(pass.templates[storage], start);
}

const ReadPass::KeyRules& key_rules(ReadPass& pass, Context& ctx, std::string_view key) {
  auto it = pass.keys.find(key);
  if (it == pass.keys.end()) {
    ReadPass::KeyRules rules;
    rules.key = std::string(key);
    rules.number = static_cast<std::uint32_t>(pass.keys.size());
    rules.extract = is_complex_extract_rule_exists_for_tag(ctx, key);
    if (rules.extract) rules.extraction.emplace(ctx, key);
    rules.cast = casting_entry_for(ctx, key);
    if (rules.cast) rules.cast_action = cast_action_of(*rules.cast);
    rules.folded = casefold(key);
    rules.base = base_name(key);
    it = pass.keys.emplace(std::string(key), std::move(rules)).first;
  }
  return it->second;
}

const ReadPass::KeyRules* first_matched_key(ReadPass& pass, Context& ctx, int slot, int match) {
  ReadPass::SectionRules& section = pass.sections[static_cast<std::size_t>(slot)];
  if (section.key_rules.size() != section.keys.size()) section.key_rules.resize(section.keys.size(), nullptr);
  const ReadPass::KeyRules*& rules = section.key_rules[static_cast<std::size_t>(match)];
  if (!rules) rules = &key_rules(pass, ctx, section.keys[static_cast<std::size_t>(match)]);
  return rules;
}

bool data_walk_changes_nothing(Context& ctx, const Value& start, TemplateSummary& summary,
                               const ReadPass::KeyRules& key) {
  if (ctx.is_ui_loaded()) return false;  // the lamp and the window's events
  return idle_walk(refreshed(summary, start), key) && !is_tilda_word(ctx.doc, key);
}

bool data_walk_changes_nothing(Context& ctx, ReadPass& pass, const Value& start, const ReadPass::KeyRules& key) {
  TemplateSummary* summary = template_summary(pass, start);
  return summary && data_walk_changes_nothing(ctx, start, *summary, key);
}

bool data_walk_changes_nothing(Context& ctx, ReadPass& pass, const Value& start, std::string_view key) {
  return data_walk_changes_nothing(ctx, pass, start, key_rules(pass, ctx, key));
}

void data_walk(Context& ctx, ReadPass& pass, const Value& start, const ReadPass::KeyRules& key, Value value) {
  place(ctx, pass, start, key, std::move(value));
}

void place_read_value(Context& ctx, ReadPass& pass, const ReadPass::KeyRules& key, Value value) {
  place_read(ctx, pass, key, std::move(value));
}

void place_read_value(Context& ctx, ReadPass& pass, std::string_view key, Value value) {
  place_read_value(ctx, pass, key_rules(pass, ctx, key), std::move(value));
}

void data_walk(Context& ctx, ReadPass& pass, const Value& start, std::string_view key, Value value) {
  place(ctx, pass, start, key_rules(pass, ctx, key), std::move(value));
}

void post_walk(Context& ctx) {
  // The waiting values are placed as by a pass of their own.
  ReadPass pass;
  std::vector<std::pair<std::string, Value>> waiting;
  if (ctx.doc.tilda_words_with_values.is_map()) {
    for (const auto& [word, value] : ctx.doc.tilda_words_with_values.map_data().entries())
      waiting.emplace_back(key_name(word), value);
  }
  for (auto& [word, value] : waiting) data_walk(ctx, pass, ctx.doc.data, word, value);
  ctx.doc.tilda_words_with_values = Value::map();
  ctx.doc.list_of_tilda_words.clear();
}

// ---------------------------------------------------------------- clean-up

std::string trim_white_space(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_white(text[b])) ++b;
  while (e > b && is_white(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// In place: a long value is not copied to be cleaned.
void fix_spaces(std::string& text) {
  std::size_t out = 0;
  bool pending_blank = false;
  for (const char c : text) {
    if (c == ' ') {
      pending_blank = out > 0;
      continue;
    }
    if (pending_blank) text[out++] = ' ';
    pending_blank = false;
    text[out++] = c;
  }
  text.resize(out);
}

void remove_quotes(std::string& text) {
  if (text.size() < 3 || text.front() != '"' || text.back() != '"') return;
  if (text.find('"', 1) != text.size() - 1) return;
  text.pop_back();
  text.erase(0, 1);
}

bool needs_cleanup(std::string_view text) {
  // Most values need nothing: no white space at the ends, no two blanks in a
  // row, no enclosing apostrophes or double quotes.
  if (text.empty()) return false;
  if (is_white(text.front()) || is_white(text.back())) return true;
  if ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')) return true;
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == ' ' && text[i + 1] == ' ') return true;
  return false;
}

bool cleanup_settles(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_white(text[b])) ++b;
  while (e > b && is_white(text[e - 1])) --e;
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  return b == e || (!quote(text[b]) && !quote(text[e - 1]));
}

void string_cleanup(std::string& text) {
  if (!needs_cleanup(text)) return;
  std::size_t b = 0, e = text.size();
  while (b < e && is_white(text[b])) ++b;
  while (e > b && is_white(text[e - 1])) --e;
  text.erase(e);
  text.erase(0, b);
  // Apostrophes around the value read as double quotes; any others stay.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    text.front() = '"';
    text.back() = '"';
  }
  fix_spaces(text);
  remove_quotes(text);
}

// ---------------------------------------------------------------- references

namespace {

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reference that begins with the "&" at `at`: its character and its
// length, or a length of 0 when none begins there.
std::pair<char32_t, std::size_t> reference_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at + 1);
  if (!rest.empty() && rest.front() == '#') {
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    std::size_t i = hex ? 2 : 1;
    const std::size_t first = i;
    char32_t c = 0;
    for (int d; i < rest.size() && (d = digit_value(rest[i], hex)) >= 0; ++i) {
      c = c * (hex ? 16 : 10) + static_cast<char32_t>(d);
      if (c > 0x10FFFF) return {0, 0};
    }
    if (i == first || i >= rest.size() || rest[i] != ';') return {0, 0};
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, i + 2};
  }
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'}};
  for (const auto& [name, c] : kNamed) {
    if (rest.size() < name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      char r = rest[k];
      if (r >= 'A' && r <= 'Z') r = static_cast<char>(r - 'A' + 'a');
      same = r == name[k];
    }
    if (same) return {static_cast<char32_t>(c), name.size() + 1};
  }
  return {0, 0};
}

}  // namespace

std::string decode_references(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (; amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
    const auto [c, length] = reference_at(text, amp);
    if (length == 0) continue;
    out.append(text, from, amp - from);
    utf8proc_uint8_t bytes[4];
    out.append(reinterpret_cast<const char*>(bytes),
               static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes)));
    from = amp + length;
    amp = from - 1;
  }
  out.append(text, from);
  return out;
}

}  // namespace korvane
