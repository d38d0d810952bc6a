#pragma once

// Small text helpers the browser coordinator's files share.

#include <velmora/base/text/strings.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::ui::shell::browser_text {

inline std::string trimmed(std::string const& text) { return std::string(base::trim(text)); }

inline bool contains(std::vector<std::string> const& list, std::string const& id) { return std::ranges::find(list, id) != list.end(); }

}
