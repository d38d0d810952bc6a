#pragma once

// The platform layer's texts (the page shown when a web view cannot load, chooser titles,
// store update prompts, ...) come from the logic runtime's catalogue, so the platform shows
// them in the current display language without a catalogue of its own.

#include <velmora/platform/i18n.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::logic {

// The catalogue text of one of the platform's keys ("webview.retry", ...) in the current
// display language; nothing for any other key (compared exactly, case included).
std::optional<std::string> platform_text(std::string_view key);

// The hook itself, for start-up to install.
platform::i18n::Localizer platform_localizer();

// Installs the hook into the platform's slot unless one is there; a later call keeps the
// first hook. Returns whether this call installed it.
bool register_platform_i18n();

}
