#include "notation/value.h"

#include "app/text.h"

namespace korvane {

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::None: return "none";
    case Kind::Logic: return "logic";
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::Date: return "date";
    case Kind::Word: return "word";
    case Kind::SetWord: return "set-word";
    case Kind::GetWord: return "get-word";
    case Kind::LitWord: return "lit-word";
    case Kind::Issue: return "issue";
    case Kind::String: return "string";
    case Kind::Block: return "block";
    case Kind::Paren: return "paren";
    case Kind::Path: return "path";
    case Kind::SetPath: return "set-path";
    case Kind::GetPath: return "get-path";
    case Kind::LitPath: return "lit-path";
    case Kind::Map: return "map";
  }
  return "value";
}

Value Value::logic(bool b) {
  Value v;
  v.kind_ = Kind::Logic;
  v.data_ = b;
  return v;
}

Value Value::integer(std::int32_t i) {
  Value v;
  v.kind_ = Kind::Integer;
  v.data_ = i;
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.data_ = d;
  return v;
}

Value Value::date(Date d) {
  Value v;
  v.kind_ = Kind::Date;
  v.data_ = d;
  return v;
}

Value Value::word(std::string name, Kind kind) {
  Value v;
  v.kind_ = kind;
  v.data_ = std::move(name);
  return v;
}

Value Value::string(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.data_ = std::move(text);
  return v;
}

Value Value::block(Series items, Kind kind) {
  return series(std::make_shared<Series>(std::move(items)), kind);
}

Value Value::series(SeriesPtr storage, Kind kind) {
  Value v;
  v.kind_ = kind;
  v.data_ = std::move(storage);
  return v;
}

Value Value::map() { return map(std::make_shared<MapData>()); }

Value Value::map(MapPtr storage) {
  Value v;
  v.kind_ = Kind::Map;
  v.data_ = std::move(storage);
  return v;
}

bool Value::is_any_word() const {
  return kind_ == Kind::Word || kind_ == Kind::SetWord || kind_ == Kind::GetWord || kind_ == Kind::LitWord;
}

bool Value::is_any_path() const {
  return kind_ == Kind::Path || kind_ == Kind::SetPath || kind_ == Kind::GetPath || kind_ == Kind::LitPath;
}

bool Value::is_series() const { return kind_ == Kind::Block || kind_ == Kind::Paren || is_any_path(); }

bool Value::is_none_like() const {
  return kind_ == Kind::None || (kind_ == Kind::Word && equal_ci(text(), "none"));
}

Value Value::as_word_kind(Kind kind) const {
  Value v = *this;
  v.kind_ = kind;
  return v;
}

bool Value::same_storage(const Value& other) const {
  if (is_series() && other.is_series()) return storage() == other.storage();
  if (is_map() && other.is_map()) return map_storage() == other.map_storage();
  return false;
}

// ---------------------------------------------------------------- MapData

Value MapData::normalize_key(const Value& key) {
  if (key.is_any_word()) return key.as_word_kind(Kind::SetWord).with_new_line(false);
  return key.with_new_line(false);
}

namespace {

bool key_matches(const Value& stored, const Value& key) {
  if (stored.has_text() && key.has_text()) {
    // A string key and a word key of the same letters are different keys.
    if (stored.is_string() != key.is_string()) return false;
    return equal_ci(stored.text(), key.text());
  }
  return equal(stored, key);
}

bool key_matches_name(const Value& stored, std::string_view name) {
  return stored.is_any_word() && equal_ci(stored.text(), name);
}

}  // namespace

Value* MapData::find(const Value& key) {
  for (auto& e : entries_)
    if (key_matches(e.first, key)) return &e.second;
  return nullptr;
}

const Value* MapData::find(const Value& key) const { return const_cast<MapData*>(this)->find(key); }

Value* MapData::find(std::string_view name) {
  for (auto& e : entries_)
    if (key_matches_name(e.first, name)) return &e.second;
  return nullptr;
}

const Value* MapData::find(std::string_view name) const { return const_cast<MapData*>(this)->find(name); }

void MapData::put(const Value& key, Value value) {
  value.set_new_line(false);
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(normalize_key(key), std::move(value));
}

void MapData::put(std::string_view name, Value value) { put(Value::set_word(std::string(name)), std::move(value)); }

void MapData::append(const Value& key, Value value) {
  value.set_new_line(false);
  entries_.emplace_back(normalize_key(key), std::move(value));
}

bool MapData::remove(const Value& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (key_matches(it->first, key)) {
      entries_.erase(it);
      return true;
    }
  return false;
}

bool MapData::remove(std::string_view name) { return remove(Value::set_word(std::string(name))); }

// ---------------------------------------------------------------- comparison

namespace {

template <bool Strict>
bool compare(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (Strict && a.kind() != b.kind()) return false;
    if (a.is_integer() && b.is_integer()) return a.as_integer() == b.as_integer();
    return a.as_number() == b.as_number();
  }
  if (a.is_any_word() && b.is_any_word()) {
    if (Strict) return a.kind() == b.kind() && a.text() == b.text();
    return equal_ci(a.text(), b.text());
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None: return true;
    case Kind::Logic: return a.as_logic() == b.as_logic();
    case Kind::Date: return a.as_date() == b.as_date();
    case Kind::Issue:
    case Kind::String: return Strict ? a.text() == b.text() : equal_ci(a.text(), b.text());
    case Kind::Map: {
      const auto& x = a.map_data().entries();
      const auto& y = b.map_data().entries();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!compare<Strict>(x[i].first, y[i].first) || !compare<Strict>(x[i].second, y[i].second)) return false;
      return true;
    }
    default: break;
  }
  if (a.is_series()) {
    const Series& x = a.items();
    const Series& y = b.items();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!compare<Strict>(x[i], y[i])) return false;
    return true;
  }
  return false;
}

}  // namespace

bool equal(const Value& a, const Value& b) { return compare<false>(a, b); }
bool strict_equal(const Value& a, const Value& b) { return compare<true>(a, b); }

Series deep_copy(const Series& s) {
  Series out;
  out.reserve(s.size());
  for (const Value& v : s) out.push_back(deep_copy(v));
  return out;
}

Value deep_copy(const Value& v) {
  if (v.is_series()) return Value::block(deep_copy(v.items()), v.kind()).with_new_line(v.new_line());
  if (v.is_map()) {
    auto copy = std::make_shared<MapData>();
    for (const auto& [k, val] : v.map_data().entries()) copy->entries().emplace_back(k, deep_copy(val));
    return Value::map(std::move(copy)).with_new_line(v.new_line());
  }
  return v;
}

}  // namespace korvane
