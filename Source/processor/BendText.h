#pragma once

#include "TakeTypes.h"

#include <string>
#include <string_view>
#include <vector>

// A take's bend points as the state keeps them: one text property, "beat,cents" pairs separated
// by single spaces, each number in its shortest form that reads back to the same value. A take
// of maxTakeBends points stays a few megabytes and one node, so the state's size and node
// limits, and builds that know nothing of bends (they skip the property), see a take like any
// other.
//
// Plain C++, locale-independent; any thread.
namespace lum::state
{

std::string bendText (const std::vector<TakeBend>& bends);

// Every pair of the text that reads as two finite numbers, in order, at most `limit` of them;
// anything else (a broken pair, a stray character) is skipped up to the next space. What the
// points mean is the loader's to check.
std::vector<TakeBend> readBendText (std::string_view text, int limit);

} // namespace lum::state
