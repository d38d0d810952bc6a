#pragma once

// The display language as the host's own modules see it. The tag and the preference are the
// one pair of types of the system (validated, canonical language tags); the effective
// language comes from the process-wide display language service.

#include <velmora/app_context/language_tag.h>

#include <string>
#include <string_view>

namespace velmora::app {

using app_context::DisplayLanguagePreference;
using app_context::LanguageTag;

// The effective display language tag as text.
std::string display_language();
// Whether a display language tag is Chinese, the one language besides English of the host's
// own short texts.
bool is_chinese(std::string_view tag);

}
