#include "delivery/nosql.h"

namespace korvane {

Status send_json_to_nosql(Context& /*ctx*/) {
  // The request itself follows shortly; until then nothing is sent.
  return ErrorValue{"NoSQL-delivery-not-built"};
}

}  // namespace korvane
