/*
 * Builds the script that sets up a page's chrome by filling two placeholders in a stored template:
 * the default layout as compact JSON and the colour scheme as a quoted word.
 */
#include <velmora/surface/page_chrome.h>

#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include "page_chrome_scripts.h"

namespace velmora::surface {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern ends:
// "a" to "aa" turns "aba" into "aabaa". The pattern must not be empty, as it would match forever.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}

std::string page_chrome_bootstrap_script(bool dark)
{
    std::string script = page_chrome_scripts::page_chrome_bootstrap;
    replace_all(script, "__VELMORA_PAGE_CHROME_LAYOUT__", json::write_compact(to_json(EffectivePageChromeLayout {})));
    replace_all(script, "__VELMORA_PAGE_CHROME_SCHEME__", dark ? "\"dark\"" : "\"light\"");
    return script;
}

}
