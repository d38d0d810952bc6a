#pragma once

// Page definitions: which page of an app's logic a requested page path is created from.
// Components register resolvers at start-up (the browser maps the page path of each of its tabs
// to the page the tab shows); a path no resolver answers for is its own definition.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::nyapp::page::definition {

using Resolver = std::function<std::optional<std::string>(NyApp const& app, std::string_view path)>;

// Appends a resolver. A resolver must not register resolvers: lookups call them under the
// registry's read lock.
void register_resolver(Resolver resolver);

// The answer of the most recently registered resolver that answers, or nothing.
std::optional<std::string> resolve_page_path(NyApp const& app, std::string_view path);

}
