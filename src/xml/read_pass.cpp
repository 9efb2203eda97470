#include "xml/read_pass.h"

#include <unistd.h>

#include "app/helpers.h"
#include "app/text.h"
#include "notation/notation.h"
#include "xml/data_tree.h"
#include "xml/slot_index.h"
#include "xml/tag_reader.h"

namespace korvane {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

ReadPass::ReadPass() { stack.push_back(&root); }
ReadPass::~ReadPass() = default;

ReadPathState& read_path_state(Context& ctx) {
  if (!ctx.read_path) ctx.read_path = std::make_shared<ReadPathState>();
  return *ctx.read_path;
}

ReadPass* current_pass(Context& ctx) { return ctx.read_path ? ctx.read_path->pass.get() : nullptr; }

ChainNode* current_chain_node(Context& ctx, const std::vector<std::string>& tags_stack) {
  ReadPass* pass = current_pass(ctx);
  if (!pass || &tags_stack != &ctx.parser.tags_stack || pass->stack.size() != tags_stack.size() + 1) return nullptr;
  ChainNode* node = pass->stack.back();
  if (!tags_stack.empty() && node->name != tags_stack.back()) return nullptr;
  return node;
}

int section_slot(ReadPass& pass, Context& ctx, std::string_view section) {
  for (std::size_t i = 0; i < pass.sections.size(); ++i)
    if (pass.sections[i].section == section) return static_cast<int>(i);
  ReadPass::SectionRules rules;
  rules.section = std::string(section);
  if (ctx.project.tags_matching_rules.is_map()) {
    if (const Value* found = ctx.project.tags_matching_rules.map_data().find(section)) {
      const std::size_t keys = pair_count(*found);
      rules.has_rules = keys > 0;
      for (std::size_t i = 0; i < keys; ++i) {
        rules.keys.push_back(key_name(pair_key(*found, i)));
        const Value& chains = pair_value(*found, i);
        if (!chains.is_block()) continue;
        // The first key, in map order, that lists a chain keeps it.
        for (const Value& chain : chains.items())
          if (chain.has_text()) rules.by_chain.emplace(casefold(chain.text()), static_cast<int>(i));
      }
    }
  }
  pass.sections.push_back(std::move(rules));
  return static_cast<int>(pass.sections.size() - 1);
}

namespace {

std::vector<std::string> names_of(const ChainNode& node) {
  std::vector<std::string> names;
  for (const ChainNode* n = &node; n->parent; n = n->parent) names.push_back(n->name);
  return {names.rbegin(), names.rend()};
}

}  // namespace

const std::string& folded_chain(ChainNode& node) {
  if (!node.folded_chain) node.folded_chain = casefold(tag_chain(names_of(node)));
  return *node.folded_chain;
}

const std::string& bracketed_chain_of(ChainNode& node) {
  if (!node.bracketed) node.bracketed = bracketed_chain(names_of(node));
  return *node.bracketed;
}

const std::string& ignore_key_of(ChainNode& node) {
  if (!node.ignore_key) node.ignore_key = ignore_key(names_of(node));
  return *node.ignore_key;
}

std::string ignore_key(const std::vector<std::string>& names) {
  std::string key;
  for (const std::string& name : names) {
    const std::string folded = casefold(name);
    key += std::to_string(folded.size());
    key += ':';
    key += folded;
  }
  return key;
}

}  // namespace korvane
