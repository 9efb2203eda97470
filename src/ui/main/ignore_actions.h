// The buttons under the unknown chains list: "Add to Ignore" and
// "Copy Tags Chain".
#pragma once

#include "context/context.h"

namespace korvane {

// "Add to Ignore": moves the unknown chain picked in the window into the
// current section's ignore list.
void add_chain_to_ignore(Context& ctx);

// "Copy Tags Chain": the picked unknown chain goes to the clipboard.
void copy_ignore_chain_as_string(Context& ctx);

}  // namespace korvane
