#include "xml/node_growth.h"

#include <algorithm>
#include <unordered_set>

#include "context/helpers.h"
#include "base/text.h"
#include "engine/engine_util.h"
#include "xml/data_tree.h"
#include "xml/read_pass.h"
#include "xml/slot_index.h"

namespace korvane {

namespace {

// Whether the chain of `elements` (its first `depth`) and then `name` ends
// with the names of `path`, whose last name is `name`: the names before the
// last, from the innermost out, against the open elements.
bool chain_ends_with(const std::vector<std::string>& elements, std::size_t depth, std::string_view path) {
  std::string_view rest = path.substr(0, path.find_last_of(' '));
  while (!rest.empty()) {
    const std::size_t blank = rest.find_last_of(' ');
    const std::string_view name = blank == std::string_view::npos ? rest : rest.substr(blank + 1);
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(0, blank);
    if (name.empty()) continue;
    if (depth == 0 || !equal_ci(elements[--depth], name)) return false;
  }
  return true;
}

// The last name of an element path, or the whole entry when it is a name.
std::string_view last_name(std::string_view entry) {
  const std::size_t blank = entry.find_last_of(' ');
  return blank == std::string_view::npos ? entry : entry.substr(blank + 1);
}

// The grow tag look-up over the section's rules in order. Without
// `elements`, a path entry ending with the name stops the look-up as
// `by_chain`: where the name stands decides.
ReadPass::GrowTag look_up_grow_tag(Context& ctx, std::string_view tag_name, const std::vector<std::string>* elements,
                                   std::size_t depth) {
  if (!ctx.doc.section_name || !ctx.project.grow_rules.is_map()) return {};
  const Value* rules = ctx.project.grow_rules.map_data().find(*ctx.doc.section_name);
  if (!rules) return {};
  for (std::size_t i = 0, n = pair_count(*rules); i < n; ++i) {
    const Value& tags = pair_value(*rules, i);
    if (!tags.is_block()) continue;
    for (const Value& tag : tags.items()) {
      if (!tag.has_text()) continue;
      const std::string_view entry = tag.text();
      const bool path = entry.find(' ') != std::string_view::npos;
      if (!equal_ci(path ? last_name(entry) : entry, tag_name)) continue;
      if (!path) return {key_name(pair_key(*rules, i)), false};
      if (!elements) return {std::nullopt, true};
      if (chain_ends_with(*elements, depth, entry)) return {key_name(pair_key(*rules, i)), false};
    }
  }
  return {};
}

using NodePlan = ReadPass::NodePlan;
using MetricEntry = ReadPass::MetricEntry;

// The node metrics records as growth reads them: level and tags-before never
// change during a pass, the count is read and written in its record.
std::vector<MetricEntry> metric_entries(MapData& metrics) {
  std::vector<MetricEntry> entries;
  entries.reserve(metrics.size());
  for (auto& [name, record] : metrics.entries()) {
    MetricEntry e;
    e.record = &record;
    e.level = metric_field(record, "node-level");
    e.tags_before = metric_field(record, "tags-before");
    if (record.is_map()) e.count = record.map_data().find("count");
    entries.push_back(e);
  }
  return entries;
}

std::int32_t count_of(const MetricEntry& e) {
  if (e.count) return e.count->is_integer() ? e.count->as_integer() : 0;
  return metric_field(*e.record, "count");
}

void set_count(const MetricEntry& e, std::int32_t n) {
  if (e.count) {
    *e.count = Value::integer(n);
  } else {
    set_metric_field(*e.record, "count", n);
  }
}

// The first metrics entry of that name, as `MapData::find` finds it.
int metric_index(MapData& metrics, std::string_view node_name) {
  const Value* found = metrics.find(node_name);
  if (!found) return -1;
  for (std::size_t i = 0; i < metrics.entries().size(); ++i)
    if (&metrics.entries()[i].second == found) return static_cast<int>(i);
  return -1;
}

// How often the section's injection rules number the node: each numbering
// puts a pair at the head of every copy, which the copy is given room for
// when it is made, rather than moved to a larger place for then. Only room:
// the rules themselves, with their messages, run after the read pass.
std::size_t numberings_of(const Context& ctx, std::string_view node_key) {
  const Value* rules = engine::section_entry(ctx.project.injection_rules, ctx.doc.section_name);
  if (!rules || (!rules->is_block() && !rules->is_map())) return 0;
  const Value* list = engine::find_pair_value(*rules, "enumerate-nodes");
  if (!list || !list->is_block()) return 0;
  std::size_t count = 0;
  for (const Value& item : list->items())
    if (engine::names(item, node_key)) ++count;
  return count;
}

NodePlan make_plan(Context& ctx, MapData& metrics, const std::vector<MetricEntry>& entries,
                   std::string_view node_name) {
  NodePlan plan;
  plan.metric = metric_index(metrics, node_name);
  if (plan.metric < 0) return plan;
  const std::int32_t level = entries[static_cast<std::size_t>(plan.metric)].level;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].level > level) plan.deeper.push_back(i);
  std::optional<std::vector<std::string>> parents = find_path_to_node(ctx.doc.data_pointer, node_name, true);
  const Value* enclosing = parents ? follow_node_names(ctx.doc.data_pointer, *parents) : nullptr;
  if (!enclosing) return plan;
  for (std::size_t i = 0, n = pair_count(*enclosing); i < n; ++i) {
    if (is_node_value(pair_value(*enclosing, i)) && equal_ci(key_name(pair_key(*enclosing, i)), node_name)) {
      plan.template_node = pair_value(*enclosing, i);
      plan.node_key = key_name(pair_key(*enclosing, i));  // the template's own letters
      break;
    }
  }
  plan.found = plan.template_node.is_block();
  plan.key_word = Value::set_word(plan.node_key);
  if (plan.found) {
    for (std::size_t i = 0, n = pair_count(plan.template_node); i < n; ++i)
      if (is_node_value(pair_value(plan.template_node, i))) plan.child_items += 2;
    plan.classes = SlotIndex::classify_pairs(all_but_block(plan.template_node.items()));
    const Series& pairs = plan.template_node.items();
    plan.ready_shared = true;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i + 1].is_block()) continue;
      plan.ready.push_back(deep_copy(pairs[i]));
      plan.ready.push_back(deep_copy(pairs[i + 1]));
      for (const Value& v : {pairs[i], pairs[i + 1]})
        if (v.is_series() || v.is_map()) plan.ready_shared = false;
    }
    plan.numbering_items = 2 * numberings_of(ctx, plan.node_key);
  }
  plan.parents = std::move(*parents);
  for (const std::string& parent : plan.parents) plan.parent_metrics.push_back(metric_index(metrics, parent));
  return plan;
}

// What one growth needs: the plan of the node and the metrics entries, both
// kept by the pass.
struct GrowthView {
  const NodePlan* plan = nullptr;
  std::vector<MetricEntry>* metrics = nullptr;
};

void view_for(Context& ctx, ReadPass& pass, MapData& metrics, std::string_view node_name, GrowthView& view) {
  if (pass.metrics_storage != &metrics) {
    pass.metrics = metric_entries(metrics);
    pass.metrics_storage = &metrics;
    pass.node_plans.clear();
    pass.grown_plan = nullptr;
    pass.open_plans.clear();  // out of step with the open instances from now on
  }
  auto it = pass.node_plans.find(node_name);
  if (it == pass.node_plans.end()) {
    it = pass.node_plans.emplace(std::string(node_name), make_plan(ctx, metrics, pass.metrics, node_name)).first;
    it->second.name = it->first;
  }
  view.plan = &it->second;
  view.metrics = &pass.metrics;
}

}  // namespace

const ReadPass::GrowTag& remembered_grow_tag(Context& ctx, ReadPass& pass, std::string_view tag_name) {
  // A name that grows nothing is remembered while the names are not many
  // (the attributes of one element may give a million names, each once).
  static const ReadPass::GrowTag grows_nothing;
  constexpr std::size_t kRememberedNames = std::size_t(1) << 14;
  auto it = pass.grow_tags.find(tag_name);
  if (it != pass.grow_tags.end()) return it->second;
  ReadPass::GrowTag grows = look_up_grow_tag(ctx, tag_name, nullptr, 0);
  if (!grows.node && !grows.by_chain && pass.grow_tags.size() >= kRememberedNames) return grows_nothing;
  return pass.grow_tags.emplace(std::string(tag_name), std::move(grows)).first->second;
}

std::optional<std::string> find_tag_for_growing(Context& ctx, ReadPass& pass, std::string_view tag_name,
                                                bool name_on_stack) {
  const ReadPass::GrowTag& grows = remembered_grow_tag(ctx, pass, tag_name);
  if (!grows.by_chain) return grows.node;
  const std::vector<std::string>& elements = pass.state.element_stack;
  const std::size_t depth = name_on_stack && !elements.empty() ? elements.size() - 1 : elements.size();
  return look_up_grow_tag(ctx, tag_name, &elements, depth).node;
}

std::optional<std::string> section_appender(Context& ctx, ReadPass& pass, std::string_view tag_name,
                                            bool name_on_stack) {
  std::optional<std::string> node = find_tag_for_growing(ctx, pass, tag_name, name_on_stack);
  if (node && !grow_data_by_node_name(ctx, pass, *node)) node.reset();
  return node;
}

std::int32_t get_count_for_level(const DocumentState& doc, std::int32_t node_level) {
  std::int32_t sum = 0;
  if (!doc.data_pointer_map_metrics.is_map()) return 0;
  for (const auto& [name, record] : doc.data_pointer_map_metrics.map_data().entries())
    if (metric_field(record, "node-level") == node_level) sum += metric_field(record, "count");
  return sum;
}

namespace {

// One growth of the node of `plan` (metrics `entries`), its ancestors first
// when needed; the positions of the new block go to `path`. False when the
// node cannot grow (the first checks of growth).
bool grow(Context& ctx, ReadPass& pass, const NodePlan& plan, std::vector<MetricEntry>& entries,
          std::vector<int>& path);

// The plan of an ancestor, kept with the plan that needs it.
const NodePlan* ancestor_plan(Context& ctx, ReadPass& pass, const NodePlan& plan, std::size_t i,
                              std::vector<MetricEntry>*& entries, GrowthView& own) {
  if (plan.parent_plans.size() == plan.parents.size() && plan.parent_plans[i]) return plan.parent_plans[i];
  view_for(ctx, pass, ctx.doc.data_pointer_map_metrics.map_data(), plan.parents[i], own);
  entries = own.metrics;
  auto& cache = const_cast<NodePlan&>(plan).parent_plans;
  cache.resize(plan.parents.size(), nullptr);
  cache[i] = own.plan;
  return own.plan;
}

// Enclosing nodes first: one that has not grown since its own level was
// reset gets a copy before the node of `plan` does.
void grow_missing_ancestors(Context& ctx, ReadPass& pass, const NodePlan& plan, std::vector<MetricEntry>& entries,
                            std::vector<int>& path) {
  for (std::size_t i = 0; i < plan.parents.size(); ++i) {
    const int at = plan.parent_metrics[i];
    if (at >= 0 && count_of(entries[static_cast<std::size_t>(at)]) == 0) {
      GrowthView view;
      std::vector<MetricEntry>* ancestor_entries = &entries;
      const NodePlan* ancestor = ancestor_plan(ctx, pass, plan, i, ancestor_entries, view);
      grow(ctx, pass, *ancestor, *ancestor_entries, path);
    }
  }
}

// Growing a node resets the counts of the nodes of deeper levels, of every
// branch.
void reset_deeper_counts(const NodePlan& plan, std::vector<MetricEntry>& entries) {
  for (const std::size_t i : plan.deeper) {
    const MetricEntry& e = entries[i];
    if (!(e.count && e.count->is_integer() && e.count->as_integer() == 0)) set_count(e, 0);
  }
}

// The block the new instance goes into, its positions from `data` in
// `path`: the latest instance of its enclosing node (`data` for a node of
// the top level), whatever other nodes grew since. Once it has grown in the
// pass that instance's path is known; otherwise the latest instance of each
// enclosing node is the last one in the block of the one before. A document
// that nests its grow tags otherwise than the template nests their nodes
// can leave an enclosing node without an instance; the path then ends at
// the last block reached, and the node is appended there.
Value* receiving_block(DocumentState& doc, const NodePlan& plan, const std::vector<MetricEntry>& entries,
                       std::vector<int>& path) {
  Value* receiving = &doc.data;
  path.clear();
  const int parent = plan.parent_metrics.empty() ? -1 : plan.parent_metrics.back();
  const std::vector<int>* known =
      parent >= 0 && !entries[static_cast<std::size_t>(parent)].latest.empty() &&
              count_of(entries[static_cast<std::size_t>(parent)]) > 0
          ? &entries[static_cast<std::size_t>(parent)].latest
          : nullptr;
  if (known) {
    for (const int position : *known) {
      Series& items = receiving->items();
      if (position < 1 || static_cast<std::size_t>(position) > items.size() ||
          !items[static_cast<std::size_t>(position) - 1].is_block())
        break;
      receiving = &items[static_cast<std::size_t>(position) - 1];
      path.push_back(position);
    }
    return receiving;
  }
  for (const std::string& name : plan.parents) {
    Series& items = receiving->items();
    std::size_t found = 0;
    for (std::size_t i = items.size(); i >= 2 && !found; i -= 2)
      if (items[i - 1].is_block() && equal_ci(key_name(items[i - 2]), name)) found = i;
    if (!found) break;
    receiving = &items[found - 1];
    path.push_back(static_cast<int>(found));
  }
  return receiving;
}

// Appends to `receiving` the node's key and a copy of its non-block pairs,
// with room for one instance of each node that grows inside it.
void append_instance(ReadPass& pass, const NodePlan& plan, Value& receiving) {
  Series copy;
  copy.reserve(plan.ready.size() + plan.child_items + plan.numbering_items);
  if (plan.ready_shared) {
    copy.copy_in(plan.ready.data(), plan.ready.size());
  } else {
    for (const Value& v : plan.ready) copy.emplace_back(deep_copy(v));
  }
  Series& target = receiving.items();
  target.push_back(plan.key_word);
  target.push_back(Value::block(std::move(copy)));
  if (pass.slots && !pass.slots->node_appended(receiving, &plan.classes)) pass.slots.reset();
}

bool grow(Context& ctx, ReadPass& pass, const NodePlan& plan, std::vector<MetricEntry>& entries,
          std::vector<int>& path) {
  if (plan.metric < 0) return false;
  if (!ctx.doc.data.is_block()) return false;
  if (!plan.found) return false;
  const std::size_t own = static_cast<std::size_t>(plan.metric);

  grow_missing_ancestors(ctx, pass, plan, entries, path);
  reset_deeper_counts(plan, entries);
  Value* receiving = receiving_block(ctx.doc, plan, entries, path);
  append_instance(pass, plan, *receiving);
  set_count(entries[own], count_of(entries[own]) + 1);

  // The new block is the Search start block, and the latest instance of
  // the node.
  const Series& target = receiving->items();
  pass.grown_plan = &plan;
  pass.grown_block = target.back();
  path.push_back(static_cast<int>(target.size()));
  entries[own].latest.assign(path.begin(), path.end());
  if (pass.state.latest_block_in_data) {
    pass.state.latest_block_in_data->assign(path.begin(), path.end());
  } else {
    pass.state.latest_block_in_data = path;
  }
  return true;
}

}  // namespace

std::optional<std::vector<int>> grow_data_by_node_name(Context& ctx, ReadPass& pass, std::string_view node_name) {
  if (!ctx.doc.data_pointer_map_metrics.is_map()) {
    return std::nullopt;
  }
  GrowthView view;
  view_for(ctx, pass, ctx.doc.data_pointer_map_metrics.map_data(), node_name, view);
  pass.grown_plan = nullptr;
  std::vector<int> path;
  if (!grow(ctx, pass, *view.plan, *view.metrics, path)) return std::nullopt;
  return path;
}

bool grow_node_of_plan(Context& ctx, ReadPass& pass, const void*& plan_cache, std::string_view node_name) {
  if (!ctx.doc.data_pointer_map_metrics.is_map()) return false;
  MapData& metrics = ctx.doc.data_pointer_map_metrics.map_data();
  if (!plan_cache || pass.metrics_storage != &metrics) {
    GrowthView view;
    view_for(ctx, pass, metrics, node_name, view);
    plan_cache = view.plan;
  }
  thread_local std::vector<int> path;
  pass.grown_plan = nullptr;
  return grow(ctx, pass, *static_cast<const NodePlan*>(plan_cache), pass.metrics, path);
}

// ---------------------------------------------------------------- open instances

namespace {

// The folded names, a leading key mark aside, of the Slots of a template
// node and of the nodes inside it.
void collect_slot_names(const Value& level, std::unordered_set<std::string>& names) {
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    const Value& value = pair_value(level, i);
    if (is_node_value(value)) {
      collect_slot_names(value, names);
    } else if (value.is_none_like()) {
      std::string name = key_name(pair_key(level, i));
      if (!name.empty() && (name.front() == '!' || name.front() == '-' || name.front() == '+' || name.front() == '~'))
        name.erase(0, 1);
      names.insert(casefold(name));
    }
  }
}

std::unordered_set<std::string> slot_names_of(const Value& template_node) {
  std::unordered_set<std::string> names;
  if (template_node.is_block()) collect_slot_names(template_node, names);
  return names;
}

bool plan_holds(const NodePlan& plan, const ReadPass::KeyRules& key) {
  if (!plan.slot_names) plan.slot_names = slot_names_of(plan.template_node);
  if (plan.holds.size() <= key.number) plan.holds.resize(key.number + 1, -1);
  std::int8_t& holds = plan.holds[key.number];
  if (holds < 0) holds = plan.slot_names->count(key.folded) ? 1 : 0;
  return holds == 1;
}

// Without the pass's plan: the node looked up in the chosen template.
bool node_holds(const DocumentState& doc, std::string_view node, std::string_view key) {
  const std::optional<std::vector<std::string>> path = find_path_to_node(doc.data_pointer, node);
  const Value* found = path ? follow_node_names(doc.data_pointer, *path) : nullptr;
  return found && slot_names_of(*found).count(casefold(key)) > 0;
}

// The pass's plans of the open instances, when they are in step with them.
std::vector<const NodePlan*>* open_plans(ReadPass& pass) {
  if (pass.open_plans.size() != pass.state.open_instances.size()) return nullptr;
  return &pass.open_plans;
}

// The innermost open instance closes; its path's room is kept.
void close_last_instance(ReadPass& pass, std::vector<const NodePlan*>* plans) {
  auto& open = pass.state.open_instances;
  if (open.back().never_closed) --pass.state.never_closed_instances;
  if (open.back().path.capacity() > 0) pass.spare_paths.push_back(std::move(open.back().path));
  open.pop_back();
  if (plans) plans->pop_back();
}

}  // namespace

void open_instance(Context& ctx, ReadPass& pass, std::string_view node, std::size_t depth) {
  auto& open = pass.state.open_instances;
  std::vector<const NodePlan*>* plans = open_plans(pass);
  // Only instances never closed are looked at, so that deep nesting costs
  // nothing here.
  for (std::size_t i = open.size(); pass.state.never_closed_instances > 0 && i-- > 0;) {
    if (!open[i].never_closed || !equal_ci(open[i].node, node)) continue;
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    --pass.state.never_closed_instances;
    if (plans) plans->erase(plans->begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The node has just grown: its plan and new block are at hand (the new
  // block is where the Search start block leads).
  const NodePlan* grown = pass.grown_plan && pass.grown_plan->name == node ? pass.grown_plan : nullptr;
  PassState::OpenInstance& instance = open.emplace_back();
  instance.depth = depth;
  instance.node.assign(node);
  if (!pass.spare_paths.empty()) {
    instance.path = std::move(pass.spare_paths.back());
    instance.path.clear();
    pass.spare_paths.pop_back();
  }
  if (pass.state.latest_block_in_data)
    instance.path.assign(pass.state.latest_block_in_data->begin(), pass.state.latest_block_in_data->end());
  instance.block = grown ? std::move(pass.grown_block) : path_to_latest_block_in_data(ctx, pass.state);
  if (plans) {
    if (!grown) {
      auto plan = pass.node_plans.find(node);
      if (plan != pass.node_plans.end()) grown = &plan->second;
    }
    plans->push_back(grown);
  }
  pass.grown_plan = nullptr;
  pass.grown_block = Value();
}

void instance_never_closed(ReadPass& pass) {
  auto& open = pass.state.open_instances;
  if (!open.empty() && open.back().depth + 1 == pass.state.tags_stack.size() && !open.back().never_closed) {
    open.back().never_closed = true;
    ++pass.state.never_closed_instances;
  }
}

void close_instances(ReadPass& pass) {
  auto& open = pass.state.open_instances;
  std::vector<const NodePlan*>* plans = open_plans(pass);
  while (!open.empty() && open.back().depth >= pass.state.tags_stack.size()) close_last_instance(pass, plans);
}

void close_instances_of_elements(ReadPass& pass, std::size_t size) {
  auto& open = pass.state.open_instances;
  std::vector<const NodePlan*>* plans = open_plans(pass);
  while (!open.empty() && open.back().element_depth >= size &&
         !(open.back().never_closed && open.back().element_depth == size))
    close_last_instance(pass, plans);
}

void clear_open_instances(ReadPass& pass) {
  pass.grown_plan = nullptr;
  pass.grown_block = Value();
  pass.spare_paths.clear();
  pass.state.open_instances.clear();
  pass.state.never_closed_instances = 0;
  pass.open_plans.clear();
}

const PassState::OpenInstance* newest_open_instance(const DocumentState& doc, ReadPass& pass,
                                                      std::string_view key, const ReadPass::KeyRules* rules) {
  auto& open = pass.state.open_instances;
  if (open.empty()) return nullptr;
  const std::vector<const NodePlan*>* plans = rules ? open_plans(pass) : nullptr;
  for (std::size_t i = open.size(); i-- > 0;) {
    const NodePlan* plan = plans ? (*plans)[i] : nullptr;
    if (plan ? plan_holds(*plan, *rules) : node_holds(doc, open[i].node, key)) return &open[i];
  }
  return nullptr;
}

}  // namespace korvane
