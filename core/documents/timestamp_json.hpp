#pragma once

#include <tl/expected.hpp>

#include "core/documents/timestamp.hpp"
#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"

namespace launcher_core {

// The field reader of a document time: a JSON string ("invalid type: {}, expected a
// string" otherwise) whose decoded text must read with Timestamp::parse, else
// "{quoted text} is not an ISO 8601 time in UTC" at the place the enclosing record
// stops. Same reading in object and array form.
bool read_timestamp(platform::json::Reader& reader, Timestamp& out);

}  // namespace launcher_core
