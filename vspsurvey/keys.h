// The trace-header key that separates the gathers of a survey: shared with
// segy2seg, which cuts one gather out of a file by the same keys.
#pragma once

#include "segy/trace_key.h"

namespace vspsurvey {

using segyconv::Key;
using segyconv::key_field;
using segyconv::key_value;
using segyconv::parse_key;

}  // namespace vspsurvey
