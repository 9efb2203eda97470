// The acceptor language: a body is a block of the value notation evaluated
// as prefix expressions, with `tag-value` bound to the value being placed and
// a fixed library of pure text and number functions. docs/acceptors.md
// describes it for rule writers.
//
// Nothing in here reads or writes program state, files or the network, and
// nothing turns a text into code: the only inputs are the body and the value.
// Every failure (an unknown word, a wrong argument, the step budget, a regular
// expression that cannot be compiled or runs too long) unwinds to the run of
// a `PreparedAcceptor` (which `evaluate_acceptor_as_function` makes for one
// value), which then gives none.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "engine/engine_util.h"
#include "engine/rules.h"
#include "notation/notation.h"

namespace korvane {

namespace {

// Limits that keep any body finite and small. The step budget counts the
// work of a run, not only its length: every value evaluated is one step, every
// KiB of text handed to a function one more, every piece `split` makes and
// every KiB of its pieces one more, and every regular-expression
// search kRegexSteps more, so that a long body over a long text or a body of
// many searches still ends quickly.
constexpr int kStepBudget = 10000;
constexpr std::size_t kTextBytesPerStep = 1024;
// Texts beyond ASCII that a function folds or maps through the Unicode tables
// (a search for a needle beyond ASCII, a case change, an ordering or
// comparison of texts) cost one step more for every this many bytes.
constexpr std::size_t kFoldedBytesPerStep = 256;
constexpr int kRegexSteps = 100;
constexpr int kDepthLimit = 200;             // nested expressions
constexpr std::size_t kTextLimit = 1 << 20;  // bytes of any text made
constexpr std::uint32_t kRegexMatchLimit = 1000000;
constexpr std::uint32_t kRegexDepthLimit = 10000;
constexpr PCRE2_SIZE kRegexHeapLimitKiB = 20000;
// The work of a search, counted as it goes: one unit for every pattern item
// tried and one for every character the match moves over, so that a search
// trying a long run at every start position counts every character of
// every try. This much work costs one step of the budget.
constexpr std::uint64_t kRegexWorkPerStep = 400;
// Subjects from this length on are matched by compiled machine code.
constexpr std::size_t kRegexJitFrom = 4096;

struct Fail {};

// ---------------------------------------------------------------- texts

Value make_text(std::string s) {
  if (s.size() > kTextLimit) throw Fail{};
  return Value::string(std::move(s));
}

// The text of a text argument: a string, or a number in its written form
// (the argument then becomes that string). The text is not copied: long
// values pass through many functions.
const std::string& text_arg(Value& v) {
  if (v.is_number()) v = Value::string(form(v));
  if (v.is_string()) return v.text();
  throw Fail{};
}

std::int32_t int_arg(const Value& v) {
  if (!v.is_integer()) throw Fail{};
  return v.as_integer();
}

std::int32_t count_arg(const Value& v) {
  std::int32_t n = int_arg(v);
  if (n < 0) throw Fail{};
  return n;
}

// Byte offset of the character after the one at `i` of a UTF-8 text. An
// invalid byte counts as one character.
std::size_t next_char(std::string_view s, std::size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return i + 1;
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  return i + (n > 0 ? static_cast<std::size_t>(n) : 1);
}

// Calls `each` with the byte offset of every character of a UTF-8 text.
template <class Each>
void for_each_char(std::string_view s, Each each) {
  for (std::size_t i = 0; i < s.size(); i = next_char(s, i)) each(i);
}

// Byte offset of character `n` (from 0) of a UTF-8 text; its length when it
// has no more than n characters.
std::size_t char_offset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size() && n > 0; --n) i = next_char(s, i);
  return i;
}

std::size_t char_count(std::string_view s) {
  if (is_ascii(s)) return s.size();
  std::size_t count = 0;
  for_each_char(s, [&](std::size_t) { ++count; });
  return count;
}

std::string map_case(std::string_view s, bool upper) {
  std::string out;
  std::size_t i = 0;
  out.reserve(s.size());
  while (i < s.size()) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += upper ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c)
                   : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      out += s[i++];
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto len = utf8proc_encode_char(upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// ---------------------------------------------------------------- numbers

double number_arg(const Value& v) {
  if (!v.is_number()) throw Fail{};
  return v.as_number();
}

Value float_result(double d) {
  if (!std::isfinite(d)) throw Fail{};
  return Value::floating(d);
}

Value to_float(const Value& v) {
  if (v.is_number()) return Value::floating(v.as_number());
  if (v.is_string()) {
    if (auto d = engine::read_decimal(trim(v.text()))) return Value::floating(*d);
  }
  throw Fail{};
}

Value to_integer(const Value& v) {
  if (v.is_integer()) return v.with_new_line(false);
  double d = to_float(v).as_float();
  auto i = engine::truncate_to_int32(d);
  if (!i) throw Fail{};
  return Value::integer(*i);
}

enum class Op { add, subtract, multiply, divide };

Value arithmetic(Op op, const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) {
    std::int32_t x = a.as_integer(), y = b.as_integer(), r = 0;
    bool overflow = false;
    switch (op) {
      case Op::add: overflow = __builtin_add_overflow(x, y, &r); break;
      case Op::subtract: overflow = __builtin_sub_overflow(x, y, &r); break;
      case Op::multiply: overflow = __builtin_mul_overflow(x, y, &r); break;
      case Op::divide:
        if (y == 0) throw Fail{};
        if (x % static_cast<std::int64_t>(y) != 0 || (x == INT32_MIN && y == -1))
          return float_result(static_cast<double>(x) / y);
        r = x / y;
        break;
    }
    if (overflow) throw Fail{};
    return Value::integer(r);
  }
  double x = number_arg(a), y = number_arg(b);
  switch (op) {
    case Op::add: return float_result(x + y);
    case Op::subtract: return float_result(x - y);
    case Op::multiply: return float_result(x * y);
    case Op::divide:
      if (y == 0) throw Fail{};
      return float_result(x / y);
  }
  throw Fail{};
}

// Order of two numbers or two texts (texts without regard to case).
int order(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    double x = a.as_number(), y = b.as_number();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_string() && b.is_string()) {
    int c = casefold(a.text()).compare(casefold(b.text()));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  throw Fail{};
}

bool truthy(const Value& v) { return !(v.is_none() || (v.is_logic() && !v.as_logic())); }

// ---------------------------------------------------------------- regular expressions

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};

// The work a search may still do, and what it did.
struct RegexWork {
  std::uint64_t allowed = 0;
  std::uint64_t done = 0;
  PCRE2_SIZE start = PCRE2_UNSET;  // start of the try under way
  PCRE2_SIZE position = 0;         // where the try was at its last item
};

// Called before every item of the pattern: counts the item and the
// characters moved over since the last one; a nonzero answer ends the search.
int count_regex_work(pcre2_callout_block* block, void* data) {
  auto& work = *static_cast<RegexWork*>(data);
  if (block->start_match != work.start) {
    work.start = block->start_match;
    work.position = block->start_match;
  }
  const PCRE2_SIZE at = block->current_position;
  work.done += 1 + (at > work.position ? at - work.position : work.position - at);
  work.position = at;
  return work.done > work.allowed ? 1 : 0;
}

// The groups of the first match (group 0 the whole match; an unset group is
// nothing), or nothing when the pattern does not match. The search may do
// the work that `steps` of the budget buy; its limits (match, depth) are set
// from them too, and `steps` is left with what the search did not use.
std::optional<std::vector<std::optional<std::string>>> regex_search(const std::string& subject,
                                                                    const std::string& pattern, int& steps) {
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_code, CodeFree> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT, &error, &error_offset,
                    nullptr));
  if (!code) throw Fail{};
  // Machine code pays off on long subjects only: compiling it costs more
  // than a short search.
  if (subject.size() >= kRegexJitFrom) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  std::unique_ptr<pcre2_match_context, MatchContextFree> context(pcre2_match_context_create(nullptr));
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!context || !data) throw Fail{};
  RegexWork work;
  work.allowed = static_cast<std::uint64_t>(std::max(steps, 0)) * kRegexWorkPerStep;
  const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(kRegexMatchLimit, work.allowed + 1));
  pcre2_set_match_limit(context.get(), limit);
  pcre2_set_depth_limit(context.get(), std::min(kRegexDepthLimit, limit));
  pcre2_set_heap_limit(context.get(), kRegexHeapLimitKiB);
  pcre2_set_callout(context.get(), count_regex_work, &work);

  int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       data.get(), context.get());
  steps -= static_cast<int>(std::min<std::uint64_t>(work.done / kRegexWorkPerStep, static_cast<std::uint64_t>(steps)));
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0 || work.done > work.allowed) throw Fail{};  // a limit was hit, or another matching error

  std::uint32_t groups = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  std::vector<std::optional<std::string>> out;
  for (std::uint32_t g = 0; g <= groups; ++g) {
    PCRE2_SIZE b = ov[2 * g], e = ov[2 * g + 1];
    if (static_cast<int>(g) >= rc || b == PCRE2_UNSET || e < b)
      out.emplace_back();
    else
      out.emplace_back(subject.substr(b, e - b));
  }
  return out;
}

// ---------------------------------------------------------------- the evaluator

class Evaluator;
// The values of an expression list (`reduce`).
using Values = std::vector<Value>;
// The arguments of a library function: at most three, kept in place.
class Args {
 public:
  static constexpr std::size_t kMost = 3;
  Value& operator[](std::size_t i) { return values_[i]; }
  const Value& operator[](std::size_t i) const { return values_[i]; }
  void push_back(Value v) { values_[size_++] = std::move(v); }
  Value* begin() { return values_; }
  Value* end() { return values_ + size_; }
  const Value* begin() const { return values_; }
  const Value* end() const { return values_ + size_; }

 private:
  Value values_[kMost];
  std::size_t size_ = 0;
};
using Native = Value (*)(Evaluator&, Args&);

struct Function {
  std::string_view name;
  int arity;
  Native fn;
};

// The library function of that name (defined after the library below).
const Function* find_function(std::string_view name);

bool is_constant(std::string_view name) {
  return equal_ci(name, "true") || equal_ci(name, "false") || equal_ci(name, "none");
}

// What a word of a body stands for. A name of a library function or of a
// constant is never a variable's (no set-word may take it), so what such a
// word means does not depend on the run; any other word names a variable,
// which has a value or not, by its number.
struct Meaning {
  enum class Of : std::uint8_t { literal, function, none, yes, no, variable, refused };
  Of of = Of::literal;
  std::uint32_t variable = 0;
  const Function* function = nullptr;
};

// The variables' names, numbered from 0 (`tag-value`); names equal without
// regard to case have one number.
class VariableNames {
 public:
  VariableNames() { names_.emplace_back("tag-value"); }
  // The number of the name; `add`: a new number for a name not yet known.
  std::optional<std::uint32_t> number(std::string_view name, bool add) {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (equal_ci(names_[i], name)) return static_cast<std::uint32_t>(i);
    if (!add) return std::nullopt;
    names_.emplace_back(name);
    return static_cast<std::uint32_t>(names_.size() - 1);
  }
  std::size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
};

// What an item of a body means where it stands (words, set-words and
// get-words; every other value is taken as it is).
Meaning meaning_of(const Value& item, VariableNames& names) {
  Meaning m;
  const Kind kind = item.kind();
  if (kind != Kind::Word && kind != Kind::SetWord && kind != Kind::GetWord) return m;
  const std::string& name = item.text();
  if (const Function* f = find_function(name)) {
    m.of = kind == Kind::Word ? Meaning::Of::function : Meaning::Of::refused;
    m.function = f;
    return m;
  }
  if (is_constant(name)) {
    m.of = kind != Kind::Word ? Meaning::Of::refused
           : equal_ci(name, "none") ? Meaning::Of::none
           : equal_ci(name, "true") ? Meaning::Of::yes
                                    : Meaning::Of::no;
    return m;
  }
  m.of = Meaning::Of::variable;
  m.variable = *names.number(name, true);
  return m;
}

}  // namespace

// A body with the meaning of every item of its blocks and parens found once.
// The body is held (its storage shared), so that those series stay where
// they are while the plan is used.
struct PreparedAcceptor::Plan {
  Value body;
  VariableNames names;
  std::unordered_map<const Series*, std::vector<Meaning>> series;
  const Series* top = nullptr;
  const std::vector<Meaning>* top_meanings = nullptr;

  explicit Plan(const Value& b) : body(b) {
    if (!body.is_block()) return;
    // Without recursion: a body may nest deeper than the stack would bear.
    std::vector<const Series*> todo{&body.items()};
    while (!todo.empty()) {
      const Series* items = todo.back();
      todo.pop_back();
      auto [at, fresh] = series.try_emplace(items);
      if (!fresh) continue;
      std::vector<Meaning>& meanings = at->second;
      meanings.reserve(items->size());
      for (const Value& item : *items) {
        meanings.push_back(meaning_of(item, names));
        if (item.is_block() || item.is(Kind::Paren)) todo.push_back(&item.items());
      }
    }
    top = &body.items();
    top_meanings = &series.at(top);
  }

  // The meanings of a series' items, or nullptr for a series the body does
  // not hold as it was (made while running).
  const std::vector<Meaning>* meanings(const Series& items) const {
    if (&items == top) return top_meanings->size() == items.size() ? top_meanings : nullptr;
    auto found = series.find(&items);
    if (found == series.end() || found->second.size() != items.size()) return nullptr;
    return &found->second;
  }
};

namespace {

class Evaluator {
 public:
  Evaluator(const PreparedAcceptor::Plan& plan, const Value& tag_value)
      : plan_(plan), first_{tag_value, true}, rest_(plan.names.size() - 1) {}

  // The value of the last expression of a block (none for an empty block).
  Value run(const Value& block) {
    if (!block.is_block() && !block.is(Kind::Paren)) throw Fail{};
    const Series& items = block.items();
    const Meaning* meanings = meanings_of(items);
    Value result;
    std::size_t pos = 0;
    while (pos < items.size()) result = expression(items, meanings, pos);
    return result;
  }

  // The values of every expression of a block, in order.
  Values reduce(const Value& block) {
    if (!block.is_block()) throw Fail{};
    const Series& items = block.items();
    const Meaning* meanings = meanings_of(items);
    Values out;
    std::size_t pos = 0;
    while (pos < items.size()) out.push_back(expression(items, meanings, pos));
    return out;
  }

  // A branch: a block is evaluated, any other value is taken as it is.
  Value branch(const Value& v) { return v.is_block() ? run(v) : v; }

  // The steps left, for a function that charges as it goes.
  int& steps_left() { return steps_; }

  // Charges the folding or case mapping of a text beyond ASCII.
  void charge_folding(std::string_view text) {
    if (!is_ascii(text)) charge(text.size() / kFoldedBytesPerStep);
  }

  // Takes `steps` from the budget; fails when it is spent.
  void charge(std::size_t steps) {
    if (steps > static_cast<std::size_t>(steps_)) throw Fail{};
    steps_ -= static_cast<int>(steps);
  }

 private:
  struct Nesting {
    explicit Nesting(int& depth) : depth_(depth) {
      if (++depth_ > kDepthLimit) throw Fail{};
    }
    ~Nesting() { --depth_; }
    int& depth_;
  };

  struct Variable {
    Value value;
    bool set = false;
  };

  // The plan's meanings of a series' items; for a series the plan does not
  // know, found here (they are the same, found later).
  const Meaning* meanings_of(const Series& items) {
    if (const std::vector<Meaning>* known = plan_.meanings(items)) return known->data();
    if (!names_) names_ = plan_.names;
    found_.emplace_back();
    std::vector<Meaning>& found = found_.back();
    found.reserve(items.size());
    for (const Value& item : items) found.push_back(meaning_of(item, *names_));
    rest_.resize(names_->size() - 1);
    return found.data();
  }

  Variable& var(std::uint32_t number) { return number == 0 ? first_ : rest_[number - 1]; }
  const Variable& var(std::uint32_t number) const { return number == 0 ? first_ : rest_[number - 1]; }

  Value expression(const Series& items, const Meaning* meanings, std::size_t& pos) {
    if (pos >= items.size()) throw Fail{};  // an argument is missing
    if (--steps_ < 0) throw Fail{};
    Nesting nesting(depth_);
    const Meaning& m = meanings[pos];
    const Value& v = items[pos++];
    switch (v.kind()) {
      case Kind::Word: return word(m, items, meanings, pos);
      case Kind::SetWord: {
        if (m.of != Meaning::Of::variable) throw Fail{};  // a library name or a constant
        Value r = expression(items, meanings, pos);
        var(m.variable) = Variable{r, true};
        return r;
      }
      case Kind::GetWord: return variable(m);
      case Kind::LitWord: return v.as_word_kind(Kind::Word).with_new_line(false);
      case Kind::Paren: return run(v);
      case Kind::Path:
      case Kind::SetPath:
      case Kind::GetPath:
      case Kind::LitPath: throw Fail{};
      default: return v.with_new_line(false);
    }
  }

  Value word(const Meaning& m, const Series& items, const Meaning* meanings, std::size_t& pos) {
    switch (m.of) {
      case Meaning::Of::variable: return variable(m);
      case Meaning::Of::none: return Value::none();
      case Meaning::Of::yes: return Value::logic(true);
      case Meaning::Of::no: return Value::logic(false);
      case Meaning::Of::function: break;
      default: throw Fail{};
    }
    const Function* f = m.function;
    Args args;
    for (int i = 0; i < f->arity; ++i) args.push_back(expression(items, meanings, pos));
    std::size_t text_bytes = 0;
    for (const Value& a : args)
      if (a.is_string()) text_bytes += a.text().size();
    charge(text_bytes / kTextBytesPerStep);
    return f->fn(*this, args);
  }

  // The value of a variable that has one.
  const Value& variable(const Meaning& m) const {
    if (m.of != Meaning::Of::variable || !var(m.variable).set) throw Fail{};
    return var(m.variable).value;
  }

  const PreparedAcceptor::Plan& plan_;
  // The variables by number: `tag-value` first.
  Variable first_;
  std::vector<Variable> rest_;
  // For series the plan does not know: the names with those found in them,
  // and their meanings.
  std::optional<VariableNames> names_;
  std::vector<std::vector<Meaning>> found_;
  int steps_ = kStepBudget;
  int depth_ = 0;
};

// ---------------------------------------------------------------- the library

Value fn_length(Evaluator&, Args& a) {
  if (a[0].is_block()) return Value::integer(static_cast<std::int32_t>(a[0].items().size()));
  return Value::integer(static_cast<std::int32_t>(char_count(text_arg(a[0]))));
}

Value fn_take(Evaluator&, Args& a) {
  const std::string& s = text_arg(a[0]);
  return make_text(s.substr(0, char_offset(s, static_cast<std::size_t>(count_arg(a[1])))));
}

Value fn_skip(Evaluator&, Args& a) {
  const std::string& s = text_arg(a[0]);
  return make_text(s.substr(char_offset(s, static_cast<std::size_t>(count_arg(a[1])))));
}

Value fn_take_last(Evaluator&, Args& a) {
  const std::string& s = text_arg(a[0]);
  const std::size_t total = char_count(s);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count_arg(a[1])), total);
  return make_text(s.substr(char_offset(s, total - n)));
}

// A search for a needle beyond ASCII folds the text it searches.
void charge_search(Evaluator& e, std::string_view text, std::string_view needle) {
  if (!is_ascii(needle)) e.charge_folding(text);
}

Value fn_find(Evaluator& e, Args& a) {
  const std::string& s = text_arg(a[0]);
  const std::string& needle = text_arg(a[1]);
  if (needle.empty()) throw Fail{};
  charge_search(e, s, needle);
  std::size_t at = CaseFoldedSearch(s, needle).find();
  if (at == std::string::npos) return Value::none();
  return Value::integer(static_cast<std::int32_t>(char_count(std::string_view(s).substr(0, at)) + 1));
}

Value fn_replace(Evaluator& e, Args& a) {
  const std::string& s = text_arg(a[0]);
  const std::string& search = text_arg(a[1]);
  const std::string& with = text_arg(a[2]);
  if (search.empty()) throw Fail{};
  charge_search(e, s, search);
  std::string out;
  out.reserve(std::min(s.size(), kTextLimit));  // one allocation for the usual result
  std::size_t from = 0;
  const CaseFoldedSearch occurrences(s, search);
  for (std::size_t at; (at = occurrences.find(from)) != std::string::npos; from = at + search.size()) {
    out.append(s, from, at - from);
    out += with;
    if (out.size() > kTextLimit) throw Fail{};
  }
  out.append(s, from, std::string::npos);
  return make_text(std::move(out));
}

Value fn_trim(Evaluator&, Args& a) { return make_text(std::string(trim(text_arg(a[0])))); }

Value fn_split(Evaluator& e, Args& a) {
  const std::string& s = text_arg(a[0]);
  const std::string& sep = text_arg(a[1]);
  if (sep.empty()) throw Fail{};
  charge_search(e, s, sep);
  // Every piece is a value made, one step, and its bytes are text made, one
  // step a KiB: charged as the pieces are made, so that a split into more
  // pieces than the budget allows ends at once.
  Series parts;
  std::size_t unpaid_bytes = 0;
  auto piece = [&](std::size_t begin, std::size_t size) {
    unpaid_bytes += size;
    e.charge(1 + unpaid_bytes / kTextBytesPerStep);
    unpaid_bytes %= kTextBytesPerStep;
    parts.push_back(make_text(s.substr(begin, size)));
  };
  std::size_t from = 0;
  const CaseFoldedSearch occurrences(s, sep);
  for (std::size_t at; (at = occurrences.find(from)) != std::string::npos; from = at + sep.size())
    piece(from, at - from);
  piece(from, s.size() - from);
  return Value::block(std::move(parts));
}

Value fn_pick(Evaluator&, Args& a) {
  std::int32_t n = int_arg(a[1]);
  if (a[0].is_block()) {
    const Series& items = a[0].items();
    if (n < 1 || static_cast<std::size_t>(n) > items.size()) return Value::none();
    return items[static_cast<std::size_t>(n) - 1].with_new_line(false);
  }
  const std::string& s = text_arg(a[0]);
  if (n < 1) return Value::none();
  const std::size_t begin = char_offset(s, static_cast<std::size_t>(n) - 1);
  if (begin >= s.size()) return Value::none();
  const std::size_t end = begin + char_offset(std::string_view(s).substr(begin), 1);
  return Value::string(s.substr(begin, end - begin));
}

Value fn_uppercase(Evaluator& e, Args& a) {
  e.charge_folding(text_arg(a[0]));
  return make_text(map_case(text_arg(a[0]), true));
}
Value fn_lowercase(Evaluator& e, Args& a) {
  e.charge_folding(text_arg(a[0]));
  return make_text(map_case(text_arg(a[0]), false));
}

Value fn_join(Evaluator&, Args& a) { return make_text(text_arg(a[0]) + text_arg(a[1])); }

Value fn_rejoin(Evaluator& e, Args& a) {
  std::string out;
  for (Value& v : e.reduce(a[0])) {
    out += text_arg(v);
    if (out.size() > kTextLimit) throw Fail{};
  }
  return make_text(std::move(out));
}

Value fn_to_integer(Evaluator&, Args& a) { return to_integer(a[0]); }
Value fn_to_float(Evaluator&, Args& a) { return to_float(a[0]); }
Value fn_to_string(Evaluator&, Args& a) {
  if (a[0].is_logic()) return Value::string(a[0].as_logic() ? "true" : "false");
  return make_text(text_arg(a[0]));
}

// Texts compared without regard to case are folded.
Args& charge_comparison(Evaluator& e, Args& a) {
  for (const Value& v : a)
    if (v.is_string()) e.charge_folding(v.text());
  return a;
}

Value fn_equal(Evaluator& e, Args& a) { return Value::logic(equal(charge_comparison(e, a)[0], a[1])); }
Value fn_not_equal(Evaluator& e, Args& a) { return Value::logic(!equal(charge_comparison(e, a)[0], a[1])); }
Value fn_greater(Evaluator& e, Args& a) { return Value::logic(order(charge_comparison(e, a)[0], a[1]) > 0); }
Value fn_lesser(Evaluator& e, Args& a) { return Value::logic(order(charge_comparison(e, a)[0], a[1]) < 0); }
Value fn_greater_or_equal(Evaluator& e, Args& a) { return Value::logic(order(charge_comparison(e, a)[0], a[1]) >= 0); }
Value fn_lesser_or_equal(Evaluator& e, Args& a) { return Value::logic(order(charge_comparison(e, a)[0], a[1]) <= 0); }

Value fn_not(Evaluator&, Args& a) { return Value::logic(!truthy(a[0])); }

Value fn_all(Evaluator& e, Args& a) {
  Value last = Value::logic(true);
  for (const Value& v : e.reduce(a[0])) {
    if (!truthy(v)) return Value::none();
    last = v;
  }
  return last;
}

Value fn_any(Evaluator& e, Args& a) {
  for (const Value& v : e.reduce(a[0]))
    if (truthy(v)) return v;
  return Value::none();
}

Value fn_if(Evaluator& e, Args& a) { return truthy(a[0]) ? e.branch(a[1]) : Value::none(); }
Value fn_either(Evaluator& e, Args& a) { return e.branch(truthy(a[0]) ? a[1] : a[2]); }

Value fn_add(Evaluator&, Args& a) { return arithmetic(Op::add, a[0], a[1]); }
Value fn_subtract(Evaluator&, Args& a) { return arithmetic(Op::subtract, a[0], a[1]); }
Value fn_multiply(Evaluator&, Args& a) { return arithmetic(Op::multiply, a[0], a[1]); }
Value fn_divide(Evaluator&, Args& a) { return arithmetic(Op::divide, a[0], a[1]); }

Value fn_match(Evaluator& e, Args& a) {
  e.charge(kRegexSteps);
  auto groups = regex_search(text_arg(a[0]), text_arg(a[1]), e.steps_left());
  if (!groups) return Value::none();
  return make_text(*(*groups)[0]);
}

Value fn_capture(Evaluator& e, Args& a) {
  std::int32_t n = count_arg(a[2]);
  e.charge(kRegexSteps);
  auto groups = regex_search(text_arg(a[0]), text_arg(a[1]), e.steps_left());
  if (!groups) return Value::none();
  if (static_cast<std::size_t>(n) >= groups->size()) throw Fail{};  // no such group in the pattern
  const auto& g = (*groups)[static_cast<std::size_t>(n)];
  return g ? make_text(*g) : Value::none();
}

const Function kLibrary[] = {
    {"length?", 1, fn_length},
    {"take", 2, fn_take},
    {"skip", 2, fn_skip},
    {"take-last", 2, fn_take_last},
    {"find", 2, fn_find},
    {"replace", 3, fn_replace},
    {"trim", 1, fn_trim},
    {"split", 2, fn_split},
    {"pick", 2, fn_pick},
    {"uppercase", 1, fn_uppercase},
    {"lowercase", 1, fn_lowercase},
    {"join", 2, fn_join},
    {"rejoin", 1, fn_rejoin},
    {"to-integer", 1, fn_to_integer},
    {"to-float", 1, fn_to_float},
    {"to-string", 1, fn_to_string},
    {"equal?", 2, fn_equal},
    {"not-equal?", 2, fn_not_equal},
    {"greater?", 2, fn_greater},
    {"lesser?", 2, fn_lesser},
    {"greater-or-equal?", 2, fn_greater_or_equal},
    {"lesser-or-equal?", 2, fn_lesser_or_equal},
    {"not", 1, fn_not},
    {"all", 1, fn_all},
    {"any", 1, fn_any},
    {"if", 2, fn_if},
    {"either", 3, fn_either},
    {"add", 2, fn_add},
    {"subtract", 2, fn_subtract},
    {"multiply", 2, fn_multiply},
    {"divide", 2, fn_divide},
    {"match", 2, fn_match},
    {"capture", 3, fn_capture},
};

const Function* find_function(std::string_view name) {
  for (const Function& f : kLibrary)
    if (equal_ci(f.name, name)) return &f;
  return nullptr;
}

}  // namespace

PreparedAcceptor::PreparedAcceptor(const Value& body) : plan_(std::make_unique<const Plan>(body)) {}
PreparedAcceptor::PreparedAcceptor(PreparedAcceptor&&) noexcept = default;
PreparedAcceptor& PreparedAcceptor::operator=(PreparedAcceptor&&) noexcept = default;
PreparedAcceptor::~PreparedAcceptor() = default;

Value PreparedAcceptor::operator()(const Value& tag_value) const {
  if (!plan_->body.is_block()) return Value::none();
  Value result;
  try {
    Evaluator evaluator(*plan_, tag_value);
    result = evaluator.run(plan_->body);
  } catch (const Fail&) {
    return Value::none();
  } catch (const std::exception&) {
    return Value::none();
  }
  if (result.is_string() || result.is_number() || result.is_logic()) return result.with_new_line(false);
  return Value::none();
}

Value evaluate_acceptor_as_function(const Value& body, const Value& tag_value) {
  if (!body.is_block()) return Value::none();
  return PreparedAcceptor(body)(tag_value);
}

}  // namespace korvane
