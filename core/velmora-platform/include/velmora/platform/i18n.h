#pragma once

// The process-wide localizer: the texts of the user interface's language for native code.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

namespace i18n {

// Answers the text for a key, or nothing (or blank) to let the caller's fallback stand.
using Localizer = std::function<std::optional<std::string>(std::string_view key)>;

// Fills the process-wide LOCALIZER slot; the first installation wins.
bool install_localizer(Localizer localizer);
// Empties the slot so that another localizer can be installed. Only tests call it: many of
// them share one process.
void clear_localizer();

// The localizer's answer for the key when it is not blank, else the fallback.
std::string text(std::string_view key, std::string_view fallback);

}

}
