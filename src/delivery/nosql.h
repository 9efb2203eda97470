// Delivery of the converted document to the NoSQL store over HTTP.
#pragma once

#include "app/context.h"
#include "app/errors.h"

namespace korvane {

// Posts the compact JSON of `ctx.data` to the NoSQL store named by the
// settings. Gives an error value when the credentials are empty, the request
// cannot be made or the store does not accept the document.
Status send_json_to_nosql(Context& ctx);

}  // namespace korvane
