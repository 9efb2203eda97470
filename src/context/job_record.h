// The job record (`ctx.project.job_content`, read from the project's
// job.txt) field by field. Every reader of its fields asks here: the job
// number, the where-condition entries (one per job) and the others.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "notation/value.h"

namespace korvane {

// A field of the job record: the value after the first word key of that
// name (any letter case), or nullptr when the record lacks it or is none.
const Value* job_field(const Value& job, std::string_view key);
Value* job_field(Value& job, std::string_view key);

// `job-number` as the record holds it; none without the record or the key.
Value job_number(const Value& job);

// The where-condition entries, one per job; nullptr when the record holds
// no list of them.
const Series* job_entries(const Value& job);

// The number of jobs the record holds; none without a where-condition list.
std::optional<std::size_t> jobs_held(const Value& job);

}  // namespace korvane
