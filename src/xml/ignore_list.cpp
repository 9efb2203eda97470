#include "xml/ignore_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "base/file_output.h"
#include "base/hash.h"
#include "context/helpers.h"
#include "base/text.h"
#include "context/window.h"
#include "notation/notation.h"
#include "project/unknown_chains.h"
#include "xml/read_pass.h"
#include "xml/tag_reader.h"

namespace korvane {

namespace {

// The first `count` characters (code points) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

// Bounds on the unknown chains one file adds to the list.
constexpr std::size_t kUnknownChainsPerFile = 10000;
constexpr std::size_t kUnknownChainBytesPerFile = std::size_t(4) << 20;

// Said once per file: an ignore list that is missing or does not read as
// the notation.
void report_ignore_list(Context& ctx, const std::string& path, std::string_view line) {
  auto& reported = ctx.doc.reported_ignore_lists;
  if (std::find(reported.begin(), reported.end(), path) == reported.end()) {
    reported.push_back(path);
    ctx.out << line << path << "\n";
  }
}

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A file changed within this time of its reading may change again without
// its times showing it (file times follow a coarse clock), so it is read
// again at its next use.
constexpr std::int64_t kRacyNs = 100'000'000;

// The ignore list at `path` as it is now: read again only when the identity
// of the file has changed since it was last read. Nothing when there is no
// file.
bool same_identity(const IgnoreListFile& entry, const struct stat& st) {
  return entry.exists && entry.device == st.st_dev && entry.inode == st.st_ino &&
         entry.size == static_cast<std::uint64_t>(st.st_size) && entry.modified_ns == nanoseconds(st.st_mtim) &&
         entry.changed_ns == nanoseconds(st.st_ctim);
}

// The chains of a list's text; not readable when the text is not notation.
void read_chains(IgnoreListFile& list, std::string_view text) {
  try {
    Value chains = to_block(text);
    list.readable = true;
    for (const Value& chain : chains.items()) {
      // A listed chain equals a stack of as many names, pairwise without
      // regard to letter case; an entry that is no block of texts equals none.
      if (!chain.is_block()) continue;
      std::vector<std::string> names;
      bool texts = true;
      for (const Value& name : chain.items()) {
        if (!name.has_text()) {
          texts = false;
          break;
        }
        names.push_back(name.text());
      }
      if (texts) {
        list.chains.insert(ignore_key(names));
        list.chain_hashes.insert(names_hash(names));
      }
    }
  } catch (const Failure&) {
    list.readable = false;
  }
}

// A list looked at during a pass without a window is not looked at again
// within this time: nothing in the process changes it then, and a change by
// another process is taken up at most this much later, as if it had come
// that much later.
constexpr std::int64_t kLookAgainNs = 1'000'000;

std::int64_t monotonic_now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return nanoseconds(now);
}

const IgnoreListFile* look_at_ignore_list(Context& ctx, IgnoreListFile& entry, const std::string& path);

// The ignore list at `path` as it is now: read again only when the identity
// of the file has changed since it was last read. Nothing when there is no
// file.
const IgnoreListFile* ignore_list_now(Context& ctx, const std::string& path) {
  IgnoreListFile& entry = read_path_state(ctx).ignore_lists[path];
  const bool may_wait = !ctx.is_ui_loaded();
  const std::int64_t now = may_wait ? monotonic_now_ns() : 0;
  if (may_wait && entry.looked_ns != 0 && now - entry.looked_ns < kLookAgainNs) return entry.exists ? &entry : nullptr;
  const IgnoreListFile* list = look_at_ignore_list(ctx, entry, path);
  entry.looked_ns = now;
  return list;
}

const IgnoreListFile* look_at_ignore_list(Context& ctx, IgnoreListFile& entry, const std::string& path) {
  struct stat st {};
  // The file read last, still named (its link count shows a removal or a
  // file renamed over it) and unchanged.
  if (entry.exists && !entry.racy && entry.file.fd() >= 0 && ::fstat(entry.file.fd(), &st) == 0 &&
      st.st_nlink > 0 && same_identity(entry, st))
    return &entry;

  if (::stat(path.c_str(), &st) != 0) {
    entry = IgnoreListFile{};
    return nullptr;
  }
  // Read through the file that the identity is taken from. A file that
  // cannot be opened or read (no permission, a folder) is not readable, for
  // the reason the system gives.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int open_error = file.fd() < 0 ? errno : 0;
  if (file.fd() >= 0) ::fstat(file.fd(), &st);
  if (same_identity(entry, st) && !entry.racy) {
    entry.file = std::move(file);
    return &entry;
  }

  IgnoreListFile fresh;
  fresh.exists = true;
  fresh.device = st.st_dev;
  fresh.inode = st.st_ino;
  fresh.size = static_cast<std::uint64_t>(st.st_size);
  fresh.modified_ns = nanoseconds(st.st_mtim);
  fresh.changed_ns = nanoseconds(st.st_ctim);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  fresh.racy = nanoseconds(now) - std::max(fresh.modified_ns, fresh.changed_ns) < kRacyNs;

  std::string text;
  int read_error = open_error;
  if (file.fd() >= 0) {
    char buffer[65536];
    while (true) {
      const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_error = errno;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (read_error != 0) {
    fresh.readable = false;
    fresh.unreadable_reason = std::strerror(read_error);
  } else {
    read_chains(fresh, without_byte_order_mark(text));
  }
  fresh.file = std::move(file);
  fresh.generation = read_path_state(ctx).next_generation++;
  entry = std::move(fresh);
  return &entry;
}

}  // namespace

void begin_ignore_list_pass(Context& ctx, const PassState& pass, std::string_view text) {
  const bool detection = pass.detecting();
  const bool second_detection = pass.mode == PassMode::SecondDetection;
  // The text is hashed only when a pass after detection's second one may
  // compare it, or that pass notes it.
  const auto text_hash = [&] { return static_cast<std::size_t>(hash_bytes(text)); };
  const bool continues_detection =
      !detection && ctx.doc.reported_ignore_lists_text && *ctx.doc.reported_ignore_lists_text == text_hash();
  // A pass looks at every list at its first use.
  for (auto& [path, list] : read_path_state(ctx).ignore_lists) list.looked_ns = 0;
  if (!continues_detection) {
    ctx.doc.reported_ignore_lists.clear();
    ctx.doc.unknown_added_count = 0;
    ctx.doc.unknown_added_bytes = 0;
    ctx.doc.unknown_bound_reported = false;
  }
  if (second_detection)
    ctx.doc.reported_ignore_lists_text = text_hash();
  else
    ctx.doc.reported_ignore_lists_text.reset();
}

namespace {

// Records the chain of an unmatched value as unknown, once: chains compare
// without regard to letter case. `node` is the pass's chain node of
// `elements`, if it has one.
void record_unknown_chain(Context& ctx, ReadPass& pass, ChainNode* node, const std::vector<std::string>& elements,
                          std::string_view value) {
  // What a file records is bounded (a document of ever deeper elements
  // makes a new, longer chain at every value): past the bound the file
  // still counts as having unknown chains, which the list shows already.
  auto& unknown = ctx.doc.unknown_tag_list;
  if (node && node->unknown_seen) return;
  std::size_t bytes = 0;
  if (node) {
    bytes = node->chain_bytes;
  } else {
    for (const std::string& name : elements) bytes += name.size() + 3;
  }
  if (!unknown.empty() && (ctx.doc.unknown_added_count >= kUnknownChainsPerFile ||
                           ctx.doc.unknown_added_bytes + bytes > kUnknownChainBytesPerFile)) {
    if (!ctx.doc.unknown_bound_reported) {
      ctx.doc.unknown_bound_reported = true;
      ctx.out << "[WARNING] Unknown tag chains of the file past " << kUnknownChainsPerFile << " chains or "
              << (kUnknownChainBytesPerFile >> 20) << " MB are not recorded\n";
    }
    return;
  }
  std::string chain = node ? bracketed_chain_of(*node) : bracketed_chain(elements);
  if (node) node->unknown_seen = true;
  if (pass.unknown_count != unknown.size()) {
    pass.unknown_by_hash.clear();
    for (std::size_t i = 0; i < unknown.size(); ++i) pass.unknown_by_hash.emplace(chain_hash(casefold(unknown[i])), i);
    pass.unknown_count = unknown.size();
  }
  const std::uint64_t hash = chain_hash(casefold(chain));
  for (auto [at, end] = pass.unknown_by_hash.equal_range(hash); at != end; ++at)
    if (equal_ci(unknown[at->second], chain)) return;
  pass.unknown_by_hash.emplace(hash, unknown.size());
  pass.unknown_count = unknown.size() + 1;
  if (ctx.is_ui_loaded()) ctx.window->add_unknown_chain(chain + ": " + first_characters(value, 45));
  ++ctx.doc.unknown_added_count;
  ctx.doc.unknown_added_bytes += bytes;
  unknown.push_back(std::move(chain));
}

}  // namespace

bool tree_is_in_ignore_list(Context& ctx, ReadPass& pass, const std::vector<std::string>& tags_stack,
                            std::string_view value) {
  // For the reader's own tag stack the chain of open elements counts too: a
  // list that holds either chain ignores the value, and an unknown chain is
  // recorded as the chain of open elements.
  const bool own_stack = &tags_stack == &pass.state.tags_stack;
  const std::vector<std::string>& elements = own_stack ? pass.state.element_stack : tags_stack;
  ChainNode* first = current_chain_node(pass, tags_stack);
  ChainNode* node = own_stack ? current_chain_node(pass, elements) : first;

  // The path of the current section's list, made once per pass.
  const std::string section = ctx.doc.section_name ? *ctx.doc.section_name : "none";
  if (!pass.ignore_path_section || *pass.ignore_path_section != section) {
    pass.ignore_path = ignore_list_path(ctx, section);
    pass.ignore_path_section = section;
  }
  const std::string& path = pass.ignore_path;

  const IgnoreListFile* list = ignore_list_now(ctx, path);
  if (!list) {
    report_ignore_list(ctx, path, "[ERROR] Path do not exits: ");
    return false;
  }
  if (!list->readable && !list->unreadable_reason.empty()) {
    report_ignore_list(ctx, path,
                       "[WARNING] Ignore list can not be read (" + list->unreadable_reason +
                           "), its chains are not ignored: ");
  } else if (!list->readable) {
    report_ignore_list(ctx, path, "[WARNING] Ignore list can not be read, its chains are not ignored: ");
  } else {
    auto listed = [&](ChainNode* n, const std::vector<std::string>& names) {
      if (!n) return list->chains.count(ignore_key(names)) > 0;
      if (n->ignore_generation != list->generation) {
        n->listed = lists(*list, *n);
        n->ignore_generation = list->generation;
      }
      return n->listed;
    };
    if (listed(first, tags_stack) || (own_stack && listed(node, elements))) return true;
  }
  if (ctx.options.skip_unknown_tags) return true;
  record_unknown_chain(ctx, pass, node, elements, value);
  return false;
}

void write_unknown_chains_log(Context& ctx) {
  const auto& dropped = ctx.doc.dropped_value_chains;
  if ((ctx.doc.unknown_tag_list.empty() && dropped.empty()) || !ctx.options.log_unknown_tags) return;
  const std::string folder = block_to_vel_file({ctx.app_data_folder, "logs"});
  const std::string path =
      block_to_vel_file({folder, (ctx.project.project_name ? *ctx.project.project_name : "none") + "_unknown_tags.txt"});
  // A data folder without a log folder gets one.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) {
    ctx.out << "[ERROR] Folder for the unknown tags log do not exists: " << path << "\n";
    return;
  }
  std::string text;
  for (const std::string& entry : ctx.doc.unknown_tag_list) {
    // Each entry is a bracketed chain; its line is the chain's names joined
    // by blanks, written as a string.
    std::vector<std::string> names;
    try {
      Value chain = load(entry);
      if (chain.is_block())
        for (const Value& name : chain.items()) names.push_back(name.has_text() ? name.text() : form(name));
    } catch (const Failure&) {
      names = {entry};
    }
    text += mold_quoted(join_with(names, " ")) + "\n";
  }
  // The chains whose values matched a rule but found no slot: the chain as
  // a string too, and the count after it as a comment of the notation.
  for (const auto& [chain, count] : dropped)
    text += mold_quoted(chain) + " ; values with no slot to go to: " + std::to_string(count) + "\n";
  if (const Status written = write_file_whole(path, text); !written)
    ctx.out << "[ERROR] Can't write file: " << written.error().message << "\n";
}

}  // namespace korvane
