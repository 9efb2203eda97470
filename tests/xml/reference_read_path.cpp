#include "xml/reference_read_path.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "context/config.h"
#include "context/helpers.h"
#include "base/text.h"
#include "context/window.h"
#include "engine/rules.h"
#include "notation/notation.h"
#include "xml/data_tree.h"
#include "xml/ignore_list.h"
#include "xml/slot_filling.h"

namespace korvane::reference {

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text without white space at either end.
std::string trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && is_white(text[b])) ++b;
  while (e > b && is_white(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

void erase_first(std::string& s, char c) {
  if (std::size_t at = s.find(c); at != std::string::npos) s.erase(at, 1);
}

// The record of the pass that is running, made by who started it and kept
// here for the pass's length (like the settings below); a walk outside a pass
// has a fresh one of its own.
PassState* pass_record = nullptr;
PassState& record() { return *pass_record; }
struct UsingRecord {
  PassState* before;
  explicit UsingRecord(PassState& record) : before(pass_record) { pass_record = &record; }
  ~UsingRecord() { pass_record = before; }
  UsingRecord(const UsingRecord&) = delete;
  UsingRecord& operator=(const UsingRecord&) = delete;
};

bool detection_mode() { return record().detecting(); }

// The three settings of the tag handler, read once at the start of a pass.
struct TagSettings {
  bool skip_schema_version = false;
  bool ignore_namespaces = false;
  bool ignore_attributes = false;
};
TagSettings settings;

// The first Slot a walk fills while `note_fill` is set: its block's pairs
// and the pair number.
bool note_fill = false;
std::optional<std::pair<Series*, std::size_t>> first_fill;
// The Slot that the name of an open grow element with attributes filled,
// with the name's key and the size of the stack of open elements with the
// element on top: the element's own text takes it when it has that key.
struct PlacedName {
  Series* items = nullptr;
  std::size_t pair = 0;
  std::string key;
  std::size_t depth = 0;
};
std::optional<PlacedName> placed_name;

void apply_tag(Context& ctx, std::string_view token, const FirstPassHandler& first_pass, bool elements = true);

// The namespace stripping, character by character.
std::string strip_namespaces(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  char quote = 0;
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t i = 0;
  while (i < token.size()) {
    char c = token[i];
    if ((c == '"' || c == '\'') && (!quote || c == quote)) {
      quote = quote ? 0 : c;
      out += c;
      ++i;
      continue;
    }
    if (quote || (c != '<' && !white(c))) {
      out += c;
      ++i;
      continue;
    }
    // After "<", "</" or a blank: a prefix run followed by ":" goes.
    out += c;
    ++i;
    if (c == '<' && i < token.size() && token[i] == '/') {
      out += '/';
      ++i;
    }
    std::size_t run_end = i;
    while (run_end < token.size() && !white(token[run_end]) && token[run_end] != '"' && token[run_end] != '\'' &&
           token[run_end] != '=' && token[run_end] != ':')
      ++run_end;
    if (run_end > i && run_end < token.size() && token[run_end] == ':') {
      i = run_end + 1;
    } else {
      // A run inside this one ends at the same place, so none of them is a
      // prefix either.
      out.append(token.substr(i, run_end - i));
      i = run_end;
    }
  }
  return out;
}

void apply_attributes(Context& ctx, std::string_view token, const FirstPassHandler& first_pass);
std::string decoded(const std::string& text);
void dispatch(Context& ctx, std::string value, const FirstPassHandler& first_pass, bool is_text = true,
              const std::string* read_as = nullptr);
void place_read(Context& ctx, const std::string& key, Value value);
bool walk(Context& ctx, const Value& start, std::string_view key, Value value, const std::optional<Value>& within,
          bool read_now = false);

// ---------------------------------------------------------------- template paths

// Whether a node named `name` lies in `level`, depth-first, nodes in their
// order and each before the nodes inside it; `path` then ends with the names
// of the nodes that lead to it, its own last.
bool path_below(const Value& level, std::string_view name, std::vector<std::string>& path) {
  for (std::size_t i = 0; i < pair_count(level); ++i) {
    if (!pair_value(level, i).is_block()) continue;
    path.push_back(key_name(pair_key(level, i)));
    if (equal_ci(path.back(), name) || path_below(pair_value(level, i), name, path)) return true;
    path.pop_back();
  }
  return false;
}

// The names leading to the first node of that name; with `parent`, those of
// the nodes around it only.
std::optional<std::vector<std::string>> path_to_node(const Value& level, std::string_view name,
                                                     bool parent = false) {
  std::vector<std::string> path;
  if (!path_below(level, name, path)) return std::nullopt;
  if (parent) path.pop_back();
  return path;
}

// ---------------------------------------------------------------- growth

// An entry is a name, or an element path: the chain of open elements, with
// the name on top (`on_stack`: it is there already), ends with its names.
std::optional<std::string> find_tag_for_growing(Context& ctx, std::string_view tag_name, bool on_stack) {
  if (!ctx.doc.section_name || !ctx.project.grow_rules.is_map()) return std::nullopt;
  const Value* rules = ctx.project.grow_rules.map_data().find(*ctx.doc.section_name);
  if (!rules) return std::nullopt;
  std::vector<std::string> chain = record().element_stack;
  if (!on_stack) chain.emplace_back(tag_name);
  for (std::size_t i = 0, n = pair_count(*rules); i < n; ++i) {
    const Value& tags = pair_value(*rules, i);
    if (!tags.is_block()) continue;
    for (const Value& tag : tags.items()) {
      if (!tag.has_text()) continue;
      std::vector<std::string> names;
      std::istringstream words(tag.text());
      for (std::string word; words >> word;) names.push_back(word);
      if (tag.text().find(' ') == std::string::npos) {
        if (equal_ci(tag.text(), tag_name)) return key_name(pair_key(*rules, i));
        continue;
      }
      if (names.empty() || names.size() > chain.size()) continue;
      bool ends = true;
      for (std::size_t k = 0; k < names.size(); ++k)
        ends = ends && equal_ci(chain[chain.size() - names.size() + k], names[k]);
      if (ends) return key_name(pair_key(*rules, i));
    }
  }
  return std::nullopt;
}


// ---------------------------------------------------------------- open instances

// The opening name that will stand at `depth` has grown `node`: its new block
// (the Search start block now) is open; a never closed one of the node is not.
void open_instance(Context& ctx, const std::string& node, std::size_t depth) {
  auto& open = record().open_instances;
  open.erase(std::remove_if(open.begin(), open.end(),
                            [&](const PassState::OpenInstance& i) {
                              return i.never_closed && equal_ci(i.node, node);
                            }),
             open.end());
  PassState::OpenInstance instance;
  instance.depth = depth;
  instance.node = node;
  instance.path = record().latest_block_in_data.value_or(std::vector<int>{});
  instance.block = reference::path_to_latest_block_in_data(ctx, record());
  open.push_back(instance);
}

bool is_mark(char c) { return c == '!' || c == '-' || c == '+' || c == '~'; }

// Whether the template node, or a node inside it, has a Slot of the key.
bool has_slot(const Value& level, std::string_view key) {
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    const Value& v = pair_value(level, i);
    if (v.is_block()) {
      if (has_slot(v, key)) return true;
      continue;
    }
    std::string name = key_name(pair_key(level, i));
    if (!name.empty() && is_mark(name[0])) name = name.substr(1);
    if (v.is_none_like() && equal_ci(name, key)) return true;
  }
  return false;
}

// The innermost open instance whose node holds a Slot of the key.
const PassState::OpenInstance* newest_instance(Context& ctx, std::string_view key) {
  const auto& open = record().open_instances;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    std::optional<std::vector<std::string>> path = path_to_node(ctx.doc.data_pointer, it->node);
    const Value* node = path ? follow_node_names(ctx.doc.data_pointer, *path) : nullptr;
    if (node && has_slot(*node, key)) return &*it;
  }
  return nullptr;
}

// ---------------------------------------------------------------- tag reader

// The first ">" at or after `from` outside attribute values: a quote right
// after "=" (white space between them aside) opens a value, which ends at
// the same quote; a quote that meets "<" or the end of the text before its
// match opens none, and the first ">" is taken, as it is when no ">" stands
// outside values.
std::size_t close_outside_values(std::string_view text, std::size_t from) {
  char before = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '>') return i;
    if ((c == '"' || c == '\'') && before == '=') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '<') ++j;
      if (j == text.size() || text[j] != c) return text.find('>', from);
      i = j;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') before = c;
  }
  return text.find('>', from);
}

// The element named by a tag of an element, and whether the tag opens it
// ('o'), closes it ('c') or is self-closing ('e'); ' ' for anything else.
std::pair<std::string, char> element_of(std::string_view token) {
  if (token.size() < 2 || token[0] != '<' || token[1] == '!' || token[1] == '?') return {"", ' '};
  const bool closing = token[1] == '/';
  std::string name;
  for (std::size_t i = closing ? 2 : 1; i < token.size(); ++i) {
    const char c = token[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>') break;
    name += c;
  }
  if (settings.ignore_namespaces && name.find(':') != npos) name = name.substr(name.find(':') + 1);
  if (name.empty()) return {"", ' '};
  if (closing) return {name, 'c'};
  return {name, token.size() >= 2 && token.substr(token.size() - 2) == "/>" ? 'e' : 'o'};
}

// The attributes stripped from a token: "<", the name up to the first white
// space (blank, tab, line feed, carriage return), and the tag's end kept as
// "/>" or ">": the first ">" after that white space outside attribute
// values, as "/>" when a "/" stands right before it. A token without white
// space stays as it is.
std::string strip_attributes(std::string_view token) {
  std::size_t blank = npos;
  for (std::size_t i = 0; i < token.size() && blank == npos; ++i)
    if (token[i] == ' ' || token[i] == '\t' || token[i] == '\n' || token[i] == '\r') blank = i;
  if (blank == npos) return std::string(token);
  const std::size_t lt = token.find('<');
  const std::size_t from = lt != npos && lt < blank ? lt + 1 : 0;
  std::string out = "<" + std::string(token.substr(from, blank - from));
  const std::size_t end = close_outside_values(token, blank + 1);
  if (end == npos) return out;
  return out + (end > blank + 1 && token[end - 1] == '/' ? "/>" : ">");
}

// "<" (or "</"), the rest without its text up to its first ":", then the
// attributes stripped.
std::string strip_attributes_and_namespace(std::string_view token) {
  std::string head;
  if (token.starts_with("</")) head = "</";
  else if (token.starts_with("<")) head = "<";
  std::string rest(token.substr(head.size()));
  if (const std::size_t colon = rest.find(':'); colon != npos) rest.erase(0, colon + 1);
  return strip_attributes(head + rest);
}

// Cuts the stack of open elements to `size`: the instances of the elements
// cut close, except a self-closing element's own.
void cut_elements(std::size_t size) {
  record().element_stack.resize(size);
  if (placed_name && size < placed_name->depth) placed_name.reset();
  auto& open = record().open_instances;
  open.erase(std::remove_if(open.begin(), open.end(),
                            [&](const PassState::OpenInstance& i) {
                              return i.element_depth >= size && !(i.never_closed && i.element_depth == size);
                            }),
             open.end());
}

void close_element(const std::string& name) {
  auto& elements = record().element_stack;
  for (std::size_t i = elements.size(); i-- > 0;) {
    if (equal_ci(elements[i], name)) {
      cut_elements(i);
      return;
    }
  }
}

void apply_tag(Context& ctx, std::string_view token, const FirstPassHandler& first_pass, bool elements) {
  if (contains_ci(token, "xml version") || contains_ci(token, "export xmlns")) return;
  if (settings.skip_schema_version) {
    if ((contains_ci(token, "schema") && contains_ci(token, "version")) ||
        (contains_ci(token, "scheme") && contains_ci(token, "version")) || contains_ci(token, "schemeVersion"))
      return;
  }
  const auto [element, op] = elements ? element_of(token) : std::pair<std::string, char>{"", ' '};
  std::string t(token);
  if (settings.ignore_namespaces) t = strip_namespaces(t);
  if (settings.ignore_attributes) t = strip_attributes(t);

  if (t.find('=') != std::string::npos) {
    if (t.find("</") == std::string::npos) {
      // A comment, CDATA section or DOCTYPE holding "=": nothing.
      if (token.starts_with("<!")) return;
      const std::size_t depth = record().element_stack.size();
      if (op == 'o' || op == 'e') record().element_stack.push_back(element);
      // Markup's pseudo-attributes: above the markup's name.
      // Markup by its own first characters, not by what stripping a prefix
      // left of an element's name.
      const bool markup = elements && (token.starts_with("<!") || token.starts_with("<?"));
      if (markup) record().element_stack.push_back(t.substr(1, t.find_first_of(" \t\r\n") - 1));
      apply_attributes(ctx, t, first_pass);
      if (op == 'e' || markup) cut_elements(depth);
    } else {
      record().tag_with_attrs_name = strip_attributes_and_namespace(t);
      if (op == 'c') close_element(element);
      else if (op == 'o') record().element_stack.push_back(element);
    }
    return;
  }
  std::string name = std::move(t);
  erase_first(name, '<');
  erase_first(name, '>');
  std::vector<std::string>& stack = record().tags_stack;
  if (name.find('/') == std::string::npos) {
    if (!detection_mode()) {
      const auto& open_elements = record().element_stack;
      const bool on_stack = op != 'o' && !open_elements.empty() && equal_ci(open_elements.back(), name);
      if (std::optional<std::string> node = find_tag_for_growing(ctx, name, on_stack)) {
        if (reference::grow_data_by_node_name(ctx, *node)) {
          open_instance(ctx, *node, stack.size());
          // Its element: the one this tag opens, or the one whose
          // attributes are read (on the stack already).
          const auto& elements = record().element_stack;
          const bool pushed = op != 'o' && !elements.empty() && equal_ci(elements.back(), name);
          record().open_instances.back().element_depth = elements.size() - (pushed ? 1 : 0);
        }
      }
      auto& latest = record().latest_block_in_data;
      if (latest && !latest->empty()) latest->pop_back();
    }
    stack.push_back(std::move(name));
    if (op == 'o') record().element_stack.push_back(element);
  } else {
    erase_first(name, '/');
    if (!stack.empty() && equal_ci(stack.back(), name)) {
      stack.pop_back();
      // The instances of names no longer on the stack are closed.
      auto& open = record().open_instances;
      open.erase(std::remove_if(open.begin(), open.end(),
                                [&](const PassState::OpenInstance& i) { return i.depth >= stack.size(); }),
                 open.end());
    }
    // A name with a slash inside opens its element all the same.
    if (op == 'c') close_element(element);
    else if (op == 'o') record().element_stack.push_back(element);
  }
}

void apply_attributes(Context& ctx, std::string_view token, const FirstPassHandler& first_pass) {
  std::size_t lt = token.find('<');
  std::size_t name_from = lt == npos ? 0 : lt + 1;
  const bool instruction = token.starts_with("<?") && token.ends_with("?>");
  auto end_of_tag = [&](std::size_t from) {
    if (instruction) return std::max(from, token.size() - 2);
    const std::size_t end = close_outside_values(token, from);
    if (end == npos) return token.size();
    return end > from && token[end - 1] == '/' ? end - 1 : end;
  };
  std::string element;
  std::string attrs;
  std::size_t cut = token.find_first_of(" \t\r\n", name_from);
  if (cut != npos) {
    element = std::string(token.substr(name_from, cut - name_from));
    std::size_t attrs_end = std::max(end_of_tag(cut + 1), cut + 1);
    attrs = std::string(token.substr(cut + 1, attrs_end - (cut + 1)));
  } else {
    std::size_t end = std::min(end_of_tag(name_from), token.find('=', name_from));
    element = std::string(token.substr(name_from, std::max(end, name_from) - name_from));
  }
  if (find_tag_for_growing(ctx, element,
                           !record().element_stack.empty() && equal_ci(record().element_stack.back(), element))) {
    apply_tag(ctx, element, first_pass, true);
    // A self-closing element with an open instance: it is never closed.
    auto& open = record().open_instances;
    const bool self_closing = token.size() >= 2 && token.substr(token.size() - 2) == "/>";
    if (self_closing && !open.empty() && open.back().depth == record().tags_stack.size() - 1)
      open.back().never_closed = true;
    // The Slot the name fills, when the element stays open.
    const auto& elements = record().element_stack;
    const bool remembered = !detection_mode() && !self_closing && !elements.empty() &&
                            equal_ci(elements.back(), element);
    note_fill = remembered;
    first_fill.reset();
    dispatch(ctx, element, first_pass, false);
    note_fill = false;
    std::optional<std::string> key;
    if (remembered && first_fill && ctx.doc.section_name) {
      key = reference::check_if_section_rule_have_tag_tree(ctx, *ctx.doc.section_name, record().tags_stack);
      if (!key)
        key = reference::check_if_section_rule_have_tag_tree(ctx, *ctx.doc.section_name, elements);
    }
    if (key) placed_name = PlacedName{first_fill->first, first_fill->second, *key, elements.size()};
    first_fill.reset();
  }
  // Attributes: name, "=", a value in double quotes or apostrophes; one
  // ends at white space after its closing quote.
  // Name, value as read (shown with an unknown chain) and the value it
  // means: the text between its quotes with its references decoded.
  struct Item {
    std::string name, value, meant;
  };
  std::vector<Item> items;
  std::string item;
  char quote = 0;
  bool closed = false;
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto end_item = [&] {
    const std::string whole = trim(item);
    item.clear();
    if (whole.empty()) return;
    std::size_t eq = npos;
    char q = 0;
    for (std::size_t i = 0; i < whole.size() && eq == npos; ++i) {
      if (q) {
        if (whole[i] == q) q = 0;
      } else if (whole[i] == '"' || whole[i] == '\'') {
        q = whole[i];
      } else if (whole[i] == '=') {
        eq = i;
      }
    }
    if (eq == npos) {
      items.push_back({whole, "", ""});
      return;
    }
    std::string value = trim(whole.substr(eq + 1));
    std::string meant = decoded(value);
    const bool quoted = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
    if (quoted) {
      const std::string inner = value.substr(1, value.size() - 2);
      meant = decoded(inner);
      std::string as_read = value, bare = inner;
      reference::string_cleanup(as_read);
      reference::string_cleanup(bare);
      if (inner.empty() || as_read != bare) value = inner;
    }
    items.push_back({trim(whole.substr(0, eq)), value, meant});
  };
  for (char c : attrs) {
    if (!quote && closed && white(c)) {
      end_item();
      closed = false;
      continue;
    }
    item += c;
    if (quote) {
      if (c == quote) {
        quote = 0;
        closed = true;
      }
      continue;
    }
    closed = false;
    if (c == '"' || c == '\'') quote = c;
  }
  end_item();
  for (const auto& [name, value, meant] : items) {
    apply_tag(ctx, "<" + element + "_" + name + ">", first_pass, true);
    dispatch(ctx, value, first_pass, true, &meant);
    apply_tag(ctx, "</" + element + "_" + name + ">", first_pass, true);
  }
}

// The character and length of the reference at text[at] ("&"), or length 0.
std::pair<char32_t, std::size_t> reference_at(const std::string& text, std::size_t at) {
  const std::size_t semicolon = text.find(';', at);
  if (semicolon == std::string::npos) return {0, 0};
  const std::string body = text.substr(at + 1, semicolon - at - 1);
  const std::size_t length = semicolon - at + 1;
  const std::map<std::string, char32_t> named = {
      {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"apos", U'\''}, {"quot", U'"'}};
  std::string lower = body;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto it = named.find(lower); it != named.end()) return {it->second, length};
  if (body.size() < 2 || body[0] != '#') return {0, 0};
  const bool hex = body[1] == 'x';
  const std::string digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return {0, 0};
  for (char c : digits)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
      return {0, 0};
  const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {static_cast<char32_t>(code), length};
}

std::string utf8(char32_t c) {
  utf8proc_uint8_t bytes[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

// Character references replaced once, from left to right.
std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      const auto [c, length] = reference_at(text, i);
      if (length > 0) {
        out += utf8(c);
        i += length;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void dispatch(Context& ctx, std::string value, const FirstPassHandler& first_pass, bool is_text,
              const std::string* read_as) {
  const std::vector<std::string>& stack = record().tags_stack;
  const std::string read = read_as ? *read_as : is_text ? decoded(value) : value;
  if (record().mode == PassMode::FirstDetection) {
    if (first_pass) first_pass(ctx, stack, std::string(read));
    return;
  }
  std::optional<std::string> key;
  if (ctx.doc.section_name)
    key = reference::check_if_section_rule_have_tag_tree(ctx, *ctx.doc.section_name, stack);
  if (!key && ctx.doc.section_name)
    key = reference::check_if_section_rule_have_tag_tree(ctx, *ctx.doc.section_name, record().element_stack);
  // The first value directly inside a grow element whose name filled a
  // Slot: the element's own text takes that Slot when it has the same key.
  std::optional<PlacedName> placed;
  if (placed_name && placed_name->depth == record().element_stack.size()) {
    placed = std::move(placed_name);
    placed_name.reset();
  }
  if (!key) {
    reference::tree_is_in_ignore_list(ctx, stack, value);
    return;
  }
  if (placed && placed->key == *key && !detection_mode() && 2 * placed->pair + 1 < placed->items->size()) {
    Value& place = (*placed->items)[2 * placed->pair + 1];
    std::string name = key_name((*placed->items)[2 * placed->pair]);
    while (!name.empty() && (name[0] == '!' || name[0] == '-' || name[0] == '+' || name[0] == '~')) name.erase(0, 1);
    std::string bare = *key;
    while (!bare.empty() && (bare[0] == '!' || bare[0] == '-' || bare[0] == '+' || bare[0] == '~')) bare.erase(0, 1);
    if (!place.is_none_like() && !place.is_block() && equal_ci(name, bare)) {
      const bool mark = place.new_line();
      place = Value::none();
      place.set_new_line(mark);
    }
  }
  if (detection_mode()) {
    reference::data_walk(ctx, sub_section_template(ctx.project.data_templates_morphology, ctx), *key,
                         Value::string(read));
  } else {
    place_read(ctx, *key, Value::string(read));
  }
}

// ---------------------------------------------------------------- rules

// Whether a key of a rule file (a word of any kind, or a string) names `name`.
bool names_key(const Value& key, std::string_view name) {
  return (key.is_any_word() || key.is_string()) && equal_ci(key.text(), name);
}

// The value of the first pair of the level whose key names `name`.
const Value* value_named(const Value& level, std::string_view name) {
  for (std::size_t i = 0; i < pair_count(level); ++i)
    if (names_key(pair_key(level, i), name)) return &pair_value(level, i);
  return nullptr;
}

// The current section's entry in a rule map.
const Value* section_rules(Context& ctx, const Value& rule_map) {
  return ctx.doc.section_name ? value_named(rule_map, *ctx.doc.section_name) : nullptr;
}

bool has_casting_rules(Context& ctx) { return section_rules(ctx, ctx.project.tag_casting_rules) != nullptr; }

// A text as a decimal number: apostrophes dropped, commas read as points,
// then a sign, digits, a point with more digits, an exponent. Too small to
// hold is zero; too large to hold, or any other text, is no number.
std::optional<double> decimal_of_text(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != '\'') t += c == ',' ? '.' : c;
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    return i > from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (!digits()) return std::nullopt;
  if (i < t.size() && t[i] == '.') {
    ++i;
    digits();
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  errno = 0;
  const double d = std::strtod(t.c_str(), nullptr);
  if (!std::isfinite(d)) return std::nullopt;
  if (errno == ERANGE) return t[0] == '-' ? -0.0 : 0.0;
  return d;
}

// The value converted by the action of a casting entry, or nothing when it
// does not convert.
std::optional<Value> converted(const Value& action, const Value& value) {
  std::vector<std::string> words;
  if (!action.is_block()) return std::nullopt;
  for (const Value& word : action.items()) {
    if (!word.is(Kind::Word)) return std::nullopt;
    words.push_back(casefold(word.text()));
  }
  auto decimal = [&]() -> std::optional<double> {
    if (value.is_number()) return value.as_number();
    if (value.is_string()) return decimal_of_text(value.text());
    return std::nullopt;
  };
  if (words == std::vector<std::string>{"to-float"}) {
    const auto d = decimal();
    return d ? std::optional<Value>(Value::floating(*d)) : std::nullopt;
  }
  if (words == std::vector<std::string>{"to-integer", "to-float"}) {
    if (value.is_integer()) return value;
    const auto d = decimal();
    if (!d || *d > 2147483647.0 || *d < -2147483648.0) return std::nullopt;
    return Value::integer(static_cast<std::int32_t>(std::trunc(*d)));
  }
  if (words == std::vector<std::string>{"reduce", "to-word"}) {
    if (value.is_logic()) return value;
    if (!value.is_string()) return std::nullopt;
    const std::string word = casefold(value.text());
    if (word == "true" || word == "yes" || word == "on") return Value::logic(true);
    if (word == "false" || word == "no" || word == "off") return Value::logic(false);
    if (word == "none") return Value::none();
  }
  return std::nullopt;
}

// The value cast by the first casting entry of the section that lists the
// key; unchanged when none lists it; none, with the casting error, when it
// does not convert.
Value cast_value(Context& ctx, const std::string& key, const Value& value) {
  const Value* entries = section_rules(ctx, ctx.project.tag_casting_rules);
  if (value.is_none() || !entries || !entries->is_block()) return value;
  const Series& items = entries->items();
  for (std::size_t i = 1; i < items.size(); i += 2) {
    const Value& entry = items[i];  // [action [keys]]
    if (!entry.is_block() || entry.items().size() < 2 || !entry.items()[1].is_block()) continue;
    const Series& keys = entry.items()[1].items();
    if (std::none_of(keys.begin(), keys.end(), [&](const Value& k) { return names_key(k, key); })) continue;
    if (std::optional<Value> cast = converted(entry.items()[0], value)) return *cast;
    ctx.out << "[ERROR] During casting: " << form(value) << "\n";
    return Value::none();
  }
  return value;
}

// The key's acceptors in the current section, or nullptr.
const Value* acceptors_of(Context& ctx, const std::string& key) {
  const Value* section = section_rules(ctx, ctx.project.complex_extract_rules);
  return section ? value_named(*section, key) : nullptr;
}

// Acceptor name -> what it extracts from the value, in acceptor order, for
// those that extract something; only texts and numbers go to acceptors.
Value extracted_for(Context& ctx, const std::string& key, const Value& value) {
  Value result = Value::map();
  const Value* acceptors = acceptors_of(ctx, key);
  if (!acceptors || !acceptors->is_block() || !(value.is_string() || value.is_number())) return result;
  const Series& items = acceptors->items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is(Kind::SetWord) || i + 1 >= items.size()) continue;
    Value extracted = evaluate_acceptor_as_function(items[i + 1], value);
    if (!extracted.is_none()) result.map_data().put(items[i], extracted);
    ++i;
  }
  return result;
}

// ---------------------------------------------------------------- the walk

bool is_key_mark(char c) { return c == '!' || c == '-' || c == '+' || c == '~'; }

void set_keeping_mark(Value& place, const Value& value) {
  bool mark = place.new_line();
  place = value;
  place.set_new_line(mark);
}

struct Fill {
  Context& ctx;
  std::string key;
  Value value;
  std::optional<Value> within;  // the block whose Slots alone may be filled
  bool filled = false;
};

bool same_block(const Value& a, const Value& b) { return a.is_block() && b.is_block() && &a.items() == &b.items(); }

void fill_level(Fill& fill, const Value& level, bool inside) {
  const bool in_map = level.is_map();
  if (fill.within && same_block(level, *fill.within)) inside = true;
  for (std::size_t i = 0; i < pair_count(level); ++i) {
    if (pair_value(level, i).is_block()) {
      Value node = pair_value(level, i);
      fill_level(fill, node, inside);
      continue;
    }
    Value& value = pair_value(level, i);
    Value& key = pair_key(level, i);
    if (value.is_issue() && equal_ci(value.text(), "guid")) {
      const auto& guid = fill.ctx.doc.file_guid;
      set_keeping_mark(value, guid ? Value::string(*guid) : Value::none());
    }
    std::string name = key_name(key);
    if (!name.empty() && is_key_mark(name.front())) {
      if (in_map) {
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
      if (note_fill && !first_fill && level.is_block()) first_fill = std::make_pair(&level.items(), i);
      auto& words = fill.ctx.doc.list_of_tilda_words;
      for (auto it = words.begin(); it != words.end(); ++it)
        if (equal_ci(*it, fill.key)) {
          words.erase(it);
          break;
        }
      if (fill.ctx.doc.tilda_words_with_values.is_map())
        fill.ctx.doc.tilda_words_with_values.map_data().remove(fill.key);
      return;
    }
  }
}

// ---------------------------------------------------------------- ignore lists

bool chain_equals(const Value& chain, const std::vector<std::string>& stack) {
  if (!chain.is_block() || chain.items().size() != stack.size()) return false;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    const Value& name = chain.items()[i];
    if (!name.has_text() || !equal_ci(name.text(), stack[i])) return false;
  }
  return true;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

// ---------------------------------------------------------------- public

void run_parser(Context& ctx, std::string_view text, PassState& pass, const FirstPassHandler& first_pass) {
  // Nothing of a pass before stays for this one but the mode it was started in.
  pass = PassState(pass.mode);
  UsingRecord using_record(pass);
  if (!detection_mode()) ctx.doc.dropped_value_chains.clear();
  {
    // An unreadable ignore list is reported once per parse; the read pass
    // after the detection passes over the same text belongs to that parse.
    const bool detection = detection_mode();
    const std::size_t text_hash = std::hash<std::string_view>{}(text);
    const bool continues_detection = !detection && ctx.doc.reported_ignore_lists_text == text_hash;
    if (!continues_detection) ctx.doc.reported_ignore_lists.clear();
    if (record().mode == PassMode::SecondDetection)
      ctx.doc.reported_ignore_lists_text = text_hash;
    else
      ctx.doc.reported_ignore_lists_text.reset();
  }
  const Settings& s = korvane::settings(ctx);
  settings = {s.skip_schema_version_tag.on(), s.ignore_namespaces.on(), s.ignore_tag_attributes.on()};
  record().open_instances.clear();
  record().element_stack.clear();
  placed_name.reset();
  // A value: the text between two tags of elements, without the comments
  // and processing instructions in it; CDATA text as written.
  std::string raw, read;
  bool pending = false;
  auto flush = [&] {
    if (!pending) return;
    pending = false;
    if (raw.find_first_not_of(" \t\r\n") == npos) return;
    if (record().tag_with_attrs_name) {
      std::string held = std::move(*record().tag_with_attrs_name);
      record().tag_with_attrs_name.reset();
      apply_tag(ctx, held, first_pass, false);
    }
    dispatch(ctx, raw, first_pass, false, &read);
  };
  auto take = [&](std::string_view piece, bool cdata) {
    if (!pending) {
      raw.clear();
      read.clear();
      pending = true;
    }
    raw += piece;
    read += cdata ? std::string(piece) : decoded(std::string(piece));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '<') {
      const std::string_view rest = text.substr(pos);
      std::size_t close = npos;
      if (rest.starts_with("<?")) {
        close = text.find("?>", pos + 2);
        if (close != npos) ++close;
      } else if (rest.starts_with("<!--")) {
        close = text.find("-->", pos + 4);
        if (close != npos) close += 2;
      } else if (rest.starts_with("<![CDATA[")) {
        close = text.find("]]>", pos + 9);
        if (close != npos) close += 2;
      } else if (rest.starts_with("<!DOCTYPE")) {
        int depth = 0;
        char quote = 0;
        for (std::size_t i = pos + 9; i < text.size() && close == npos; ++i) {
          const char c = text[i];
          if (quote) quote = c == quote ? 0 : quote;
          else if (c == '"' || c == '\'') quote = c;
          else if (c == '[') ++depth;
          else if (c == ']' && depth > 0) --depth;
          else if (c == '>' && depth == 0) close = i;
        }
      } else {
        close = close_outside_values(text, pos + 1);
      }
      if (close == npos) break;
      const std::string_view token = text.substr(pos, close - pos + 1);
      const bool markup = rest.starts_with("<!") || rest.starts_with("<?");
      if (!markup) flush();
      apply_tag(ctx, token, first_pass);
      if (token.starts_with("<![CDATA[")) take(token.substr(9, token.size() - 12), true);
      pos = close + 1;
      continue;
    }
    std::size_t next_tag = text.find('<', pos);
    if (next_tag == npos) break;
    take(text.substr(pos, next_tag - pos), false);
    pos = next_tag;
  }
  flush();
  record().open_instances.clear();
  if (!detection_mode()) {
    for (const auto& [chain, count] : ctx.doc.dropped_value_chains)
      ctx.out << "[WARNING] Values with no slot to go to were dropped: " << chain << " (" << count << ")\n";
  }
}

void fill_all_subsections_with_rules(Context& ctx, const std::vector<std::string>& tags_tree,
                                     const std::string& tag_value) {
  const Value templates = ctx.project.data_templates_morphology;
  if (!templates.is_map()) return;
  for (const auto& [section, subs] : templates.map_data().entries()) {
    if (!section.has_text() || !subs.is_map()) continue;
    auto key = reference::check_if_section_rule_have_tag_tree(ctx, section.text(), tags_tree);
    if (!key && &tags_tree == &record().tags_stack)
      key = reference::check_if_section_rule_have_tag_tree(ctx, section.text(), record().element_stack);
    if (!key) continue;
    for (const auto& entry : subs.map_data().entries())
      reference::data_walk(ctx, entry.second, *key, Value::string(tag_value));
  }
}

std::optional<std::string> check_if_section_rule_have_tag_tree(Context& ctx, std::string_view section,
                                                               const std::vector<std::string>& tags_stack) {
  if (!ctx.project.tags_matching_rules.is_map()) return std::nullopt;
  const Value* rules = ctx.project.tags_matching_rules.map_data().find(section);
  if (!rules) return std::nullopt;
  std::size_t keys = pair_count(*rules);
  if (keys == 0) return std::nullopt;
  std::string chain = join_with(tags_stack, " ");
  for (std::size_t i = 0; i < keys; ++i) {
    const Value& chains = pair_value(*rules, i);
    if (!chains.is_block()) continue;
    for (const Value& rule_chain : chains.items())
      if (rule_chain.has_text() && equal_ci(rule_chain.text(), chain)) return key_name(pair_key(*rules, i));
  }
  return std::nullopt;
}

void string_cleanup(std::string& text) {
  text = trim(text);
  // A value in apostrophes: those two read as double quotes.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') text = '"' + text.substr(1, text.size() - 2) + '"';
  // Blanks: none at the ends, one where there were several.
  std::string fixed;
  bool pending_blank = false;
  for (char c : text) {
    if (c == ' ') {
      pending_blank = !fixed.empty();
      continue;
    }
    if (pending_blank) fixed += ' ';
    pending_blank = false;
    fixed += c;
  }
  text = fixed;
  // One pair of enclosing double quotes around a text without others.
  if (text.size() >= 3 && text.front() == '"' && text.back() == '"' && text.find('"', 1) == text.size() - 1)
    text = text.substr(1, text.size() - 2);
}

void data_walk(Context& ctx, const Value& start, std::string_view key, Value value) {
  walk(ctx, start, key, std::move(value), std::nullopt);
}

namespace {

// Whether a level (the chosen template, or `data`) has an empty Slot of the
// key at its top level, outside every node.
bool top_level_slot(const Value& level, const std::string& key) {
  auto bare = [](std::string name) {
    while (!name.empty() && is_key_mark(name.front())) name.erase(0, 1);
    return name;
  };
  for (std::size_t i = 0; i < pair_count(level); ++i) {
    const Value& value = pair_value(level, i);
    if (!value.is_block() && value.is_none_like() && equal_ci(bare(key_name(pair_key(level, i))), bare(key)))
      return true;
  }
  return false;
}

// True when the value went into a Slot, or waits for the post-walk.
bool walk(Context& ctx, const Value& start, std::string_view key, Value value, const std::optional<Value>& within,
          bool read_now) {
  const std::string name(key);
  set_lamp(ctx, Lamp::Blue);

  if (value.is_string()) reference::string_cleanup(value.text_to_change());

  bool extracting = false;
  if (!detection_mode()) {
    if (acceptors_of(ctx, name)) {
      // Rules that lead back to a key whose extraction is running further up
      // would never end: that key is placed without extracting it again.
      auto& running = record().keys_in_extraction;
      const bool again = std::any_of(running.begin(), running.end(),
                                     [&](const std::string& k) { return equal_ci(k, name); });
      if (again) {
        ctx.out << "[ERROR] Complex extraction rules lead back to a key being extracted: " << name << "\n";
      } else {
        extracting = true;
        running.push_back(name);
        record().complex_extract_queue = extracted_for(ctx, name, value);
        if (!record().complex_extract_queue.is_map()) record().complex_extract_queue = Value::map();
        MapData& queue = record().complex_extract_queue.map_data();
        if (const Value* own = queue.find(name)) {
          value = *own;
          queue.remove(name);
        }
      }
    }
    if (has_casting_rules(ctx)) value = cast_value(ctx, name, value);
  }

  auto& words = ctx.doc.list_of_tilda_words;
  const bool tilda = std::any_of(words.begin(), words.end(), [&](const std::string& w) { return equal_ci(w, name); });
  if (tilda) {
    if (!ctx.doc.tilda_words_with_values.is_map()) ctx.doc.tilda_words_with_values = Value::map();
    ctx.doc.tilda_words_with_values.map_data().put(name, value);
  }

  Fill fill{ctx, name, value, within};
  fill_level(fill, start, !within);
  bool placed = fill.filled || tilda;
  // A value read now for a key with a Slot at the top level, not placed from
  // a Search start block inside the tree: the first empty Slot from `data`.
  if (!fill.filled && read_now && !within && !same_block(start, ctx.doc.data) && top_level_slot(ctx.doc.data_pointer, name) &&
      top_level_slot(ctx.doc.data, name)) {
    Fill again{ctx, name, value, std::nullopt};
    fill_level(again, ctx.doc.data, true);
    placed = placed || again.filled;
  }

  // The queue is taken whole before its values are placed: a queued key with
  // acceptors of its own fills the queue anew, and the values still waiting
  // here must not be lost with it.
  if (record().complex_extract_queue.is_map() && !record().complex_extract_queue.map_data().empty()) {
    std::vector<std::pair<std::string, Value>> queued;
    for (const auto& entry : record().complex_extract_queue.map_data().entries())
      queued.emplace_back(key_name(entry.first), entry.second);
    record().complex_extract_queue = Value::map();
    for (auto& [queued_name, queued_value] : queued) place_read(ctx, queued_name, queued_value);
  }
  if (extracting) record().keys_in_extraction.pop_back();
  set_lamp(ctx, Lamp::Green);
  return placed;
}

// A value read now goes to the innermost open instance that holds a Slot of
// its key (walked to from the Search start block when that holds it), else
// from the Search start block. One that goes nowhere is counted with its tag
// chain.
void place_read(Context& ctx, const std::string& key, Value value) {
  const PassState::OpenInstance* instance = newest_instance(ctx, key);
  bool placed = false;
  if (!instance) {
    placed = walk(ctx, reference::path_to_latest_block_in_data(ctx, record()), key, std::move(value), std::nullopt, true);
  } else {
    const std::vector<int> start = record().latest_block_in_data.value_or(std::vector<int>{});
    const std::vector<int> path = instance->path;
    const Value block = instance->block;
    bool holds = start.size() <= path.size();
    for (std::size_t i = 0; holds && i < start.size(); ++i) holds = start[i] == path[i];
    if (holds)
      placed = walk(ctx, reference::path_to_latest_block_in_data(ctx, record()), key, std::move(value), block);
    else
      placed = walk(ctx, block, key, std::move(value), block);
  }
  if (placed || detection_mode()) return;
  // Said by the path of open elements, paths that differ in letter case as one.
  const std::string chain = join_with(record().element_stack, " ");
  auto& dropped = ctx.doc.dropped_value_chains;
  auto known = std::find_if(dropped.begin(), dropped.end(), [&](const auto& d) { return equal_ci(d.first, chain); });
  if (known == dropped.end()) known = dropped.insert(dropped.end(), {chain, 0});
  ++known->second;
}

}  // namespace

void post_walk(Context& ctx) {
  PassState own;
  UsingRecord using_record(own);
  std::vector<std::pair<std::string, Value>> waiting;
  if (ctx.doc.tilda_words_with_values.is_map()) {
    for (const auto& [word, value] : ctx.doc.tilda_words_with_values.map_data().entries())
      waiting.emplace_back(key_name(word), value);
  }
  for (auto& [word, value] : waiting) reference::data_walk(ctx, ctx.doc.data, word, value);
  ctx.doc.tilda_words_with_values = Value::map();
  ctx.doc.list_of_tilda_words.clear();
}

std::optional<std::vector<int>> grow_data_by_node_name(Context& ctx, std::string_view node_name) {
  if (!ctx.doc.data_pointer_map_metrics.is_map()) return std::nullopt;
  MapData& metrics = ctx.doc.data_pointer_map_metrics.map_data();
  if (!metrics.find(node_name)) return std::nullopt;
  if (!ctx.doc.data.is_block()) return std::nullopt;
  std::optional<std::vector<std::string>> parents = path_to_node(ctx.doc.data_pointer, node_name, true);
  const Value* enclosing = parents ? follow_node_names(ctx.doc.data_pointer, *parents) : nullptr;
  if (!enclosing) return std::nullopt;
  Value template_node;
  std::string node_key;
  for (std::size_t i = 0, n = pair_count(*enclosing); i < n; ++i) {
    if (pair_value(*enclosing, i).is_block() && equal_ci(key_name(pair_key(*enclosing, i)), node_name)) {
      template_node = pair_value(*enclosing, i);
      node_key = key_name(pair_key(*enclosing, i));
      break;
    }
  }
  if (!template_node.is_block()) return std::nullopt;

  for (const std::string& ancestor : *parents) {
    const Value* record = metrics.find(ancestor);
    if (record && metric_field(*record, "count") == 0) reference::grow_data_by_node_name(ctx, ancestor);
  }
  const std::int32_t level = metric_field(*metrics.find(node_name), "node-level");
  for (auto& [name, record] : metrics.entries())
    if (metric_field(record, "node-level") > level) set_metric_field(record, "count", 0);
  // Into the latest instance of the enclosing node: the last instance of
  // each enclosing node in the one before.
  Value receiving = ctx.doc.data;
  std::vector<int> path;
  for (const std::string& ancestor : *parents) {
    const Series& items = receiving.items();
    int last = 0;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      if (items[i + 1].is_block() && equal_ci(key_name(items[i]), ancestor)) last = static_cast<int>(i + 2);
    if (last == 0) break;
    receiving = items[static_cast<std::size_t>(last) - 1];
    path.push_back(last);
  }
  Series copy = all_but_block(template_node.items());
  for (Value& v : copy) v = deep_copy(v);
  Series& target = receiving.items();
  target.push_back(Value::set_word(node_key));
  target.push_back(Value::block(std::move(copy)));
  Value& metric = *metrics.find(node_name);
  set_metric_field(metric, "count", metric_field(metric, "count") + 1);
  path.push_back(static_cast<int>(target.size()));
  record().latest_block_in_data = path;
  return path;
}

Value path_to_latest_block_in_data(Context& ctx, const PassState& pass) {
  Value block = ctx.doc.data;
  if (!pass.latest_block_in_data) return block;
  for (int position : *pass.latest_block_in_data) {
    if (!block.is_block() || position < 1 || static_cast<std::size_t>(position) > block.items().size()) break;
    const Value& next = block.items()[static_cast<std::size_t>(position) - 1];
    if (!next.is_block()) break;
    block = next;
  }
  return block;
}

bool tree_is_in_ignore_list(Context& ctx, const std::vector<std::string>& tags_stack, std::string_view value) {
  const std::string path = ignore_list_path(ctx, ctx.doc.section_name ? *ctx.doc.section_name : "none");
  // A list that is missing or does not read is said once per file.
  const auto report = [&](std::string_view line) {
    auto& reported = ctx.doc.reported_ignore_lists;
    if (std::find(reported.begin(), reported.end(), path) == reported.end()) {
      reported.push_back(path);
      ctx.out << line << path << "\n";
    }
  };
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    report("[ERROR] Path do not exits: ");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    Value chains = to_block(text.str());
    // The reader's own stack: a list that holds its chain of open elements
    // ignores the value too.
    const bool own = &tags_stack == &record().tags_stack;
    for (const Value& chain : chains.items())
      if (chain_equals(chain, tags_stack) || (own && chain_equals(chain, record().element_stack))) return true;
  } catch (const Failure&) {
    report("[WARNING] Ignore list can not be read, its chains are not ignored: ");
  }
  if (ctx.options.skip_unknown_tags) return true;
  std::string chain =
      bracketed_chain(&tags_stack == &record().tags_stack ? record().element_stack : tags_stack);
  auto& unknown = ctx.doc.unknown_tag_list;
  for (const std::string& known : unknown)
    if (equal_ci(known, chain)) return false;
  if (ctx.is_ui_loaded()) ctx.window->add_unknown_chain(chain + ": " + first_characters(value, 45));
  unknown.push_back(std::move(chain));
  return false;
}

}  // namespace korvane::reference
