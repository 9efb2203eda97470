/*
 * Looks up the job record's fields by key. A map record is searched through its map. Any other
 * record is walked pair by pair for the first word key equal to the name in any letter case. The
 * job number, the where-condition list and the job count are read through that lookup.
 */
#include "context/job_record.h"

#include "base/text.h"
#include "notation/pairs.h"

namespace korvane {

const Value* job_field(const Value& job, std::string_view key) {
  if (job.is_map()) return job.map_data().find(key);
  const Value* found = nullptr;
  for_each_pair(job, [&](const Value& k, const Value& v) {
    // The !found test keeps the first matching pair, so a later pair with the same key is never
    // returned.
    if (!found && k.is_any_word() && equal_ci(k.text(), key)) found = &v;
  });
  return found;
}

Value* job_field(Value& job, std::string_view key) {
  return const_cast<Value*>(job_field(static_cast<const Value&>(job), key));
}

Value job_number(const Value& job) {
  const Value* number = job_field(job, "job-number");
  return number ? *number : Value::none();
}

const Series* job_entries(const Value& job) {
  const Value* list = job_field(job, "where-condition");
  return list && list->is_block() ? &list->items() : nullptr;
}

std::optional<std::size_t> jobs_held(const Value& job) {
  const Series* entries = job_entries(job);
  if (!entries) return std::nullopt;
  return entries->size();
}

}  // namespace korvane
