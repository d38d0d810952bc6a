#pragma once

// In-app page navigation as a mini-app's logic asks for it: a page target named by its
// configured page name, checked and turned into a page path, and the move of the app's page
// stack from its current page. The page's own navigation routes share the target rules.

#include <velmora/json/value.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/pages/page_host.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {

class NyApp;

namespace pages {
class Page;
}

// Where a page-changing call goes. A given `path` is always refused: pages are addressed by
// the names the manifest gives them.
struct PageTargetOptions {
    std::optional<std::string> page;  // the configured page name, trimmed
    std::optional<std::string> path;  // read only to be refused
    std::optional<json::Value> query; // a JSON object of query parameters
};

// The page path of the target with its query appended: "path is not supported; pass the
// configured page name in page", "page must be a non-empty configured page name" (both
// InvalidParameter), "page name: <name>" (ResourceNotFound), "query must be an object"
// (InvalidParameter).
std::expected<std::string, NyAppError> resolve_page_target(NyApp const& app, PageTargetOptions const& options);

// Resolves the target and moves the app there from its current page with `kind` (not
// NavigateBack), without waiting for the target's web view; the target page. Besides the
// target's errors: the route's own (ResourceNotFound), the stack checks of a NavigateTo
// ("duplicate_route", "stack_full"), a RedirectTo to a tab bar page (the script error
// E_INVALID_ARG, bizCode 1002, "redirectTo cannot navigate to a tabBar page"), "No current page
// found" and "Current page not found" (Runtime) and the page host's failures. A failure leaves
// the stack as it was. With `load_due`, the target's onLoad waits for its holder (see
// `pages::navigate_to_url`).
std::expected<std::shared_ptr<pages::Page>, NyAppError> navigate_app_to(std::shared_ptr<NyApp> const& app,
    PageTargetOptions const& options, pages::NavigationKind kind, pages::LoadDue load_due = {});

// Closes `delta` pages above the first (none for 0 or a one-page stack) and shows the page then
// on top; that page, or null when the stack has none. "No current page found" and "Current page
// not found" (Runtime) when the app shows no page.
std::expected<std::shared_ptr<pages::Page>, NyAppError> navigate_app_back(
    std::shared_ptr<NyApp> const& app, std::uint32_t delta);

}
