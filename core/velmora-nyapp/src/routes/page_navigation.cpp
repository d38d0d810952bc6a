/*
 * Moves an app between its pages for callers that name the target by its configured page name. A
 * forward move resolves the name to a path with its query, checks that the target and the kind of
 * move go together, and hands over to the page stack along with the page being left. A move back
 * passes a count to the stack and then reads the page that is current. Both need a current page to
 * start from.
 */
#include <velmora/nyapp/routes/page_navigation.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/routes/navigation_routes.h>

namespace velmora::nyapp {

namespace {

std::expected<std::shared_ptr<pages::Page>, NyAppError> current_page(NyApp& app)
{
    // Path and page come from separate lookups, so the page counts only if its own path equals the
    // one peeked. A current page that is not a pages::Page is treated as not found.
    auto path = pages::peek_current_page_path(app);
    if (!path)
        return std::unexpected(NyAppError::runtime("No current page found"));
    auto current = pages::current_page(app);
    std::shared_ptr<pages::Page> page = current ? std::dynamic_pointer_cast<pages::Page>(*current) : nullptr;
    if (!page || page->path() != *path)
        return std::unexpected(NyAppError::runtime("Current page not found"));
    return page;
}

NyAppError tab_page_refusal()
{
    std::string const message = "redirectTo cannot navigate to a tabBar page";
    json::Value data = json::Value::object();
    data["bizCode"] = 1002;
    data["detail"] = message;
    return NyAppError::script_runtime_host("E_INVALID_ARG", message, std::move(data));
}

bool is_tab_bar_page(NyApp& app, std::string const& target)
{
    auto tab_bar = app.get_tabbar();
    if (!tab_bar)
        return false;
    // Both sides go through the same normalisation, so they are compared in one form.
    auto const wanted = normalize_tabbar_path(target);
    for (auto const& item : tab_bar->items)
        if (normalize_tabbar_path(item.page_path) == wanted)
            return true;
    return false;
}

}

std::expected<std::string, NyAppError> resolve_page_target(NyApp const& app, PageTargetOptions const& options)
{
    if (options.path)
        return std::unexpected(
            NyAppError::invalid_parameter("path is not supported; pass the configured page name in page"));
    // Trimmed, so " home " finds the page home, and a name of blanks alone is refused like a
    // missing one.
    auto const name = options.page ? std::string(base::trim(*options.page)) : std::string();
    if (name.empty())
        return std::unexpected(NyAppError::invalid_parameter("page must be a non-empty configured page name"));
    std::optional<std::string> path;
    {
        // `config` lives only inside this block; the path found is a string of its own and
        // outlasts it.
        auto config = app.config();
        path = find_page_path_by_name(config.config, name);
    }
    if (!path)
        return std::unexpected(NyAppError::resource_not_found("page name: " + name));
    if (!options.query)
        return std::move(*path);
    auto target = append_page_query(std::move(*path), *options.query);
    if (!target)
        return std::unexpected(NyAppError::invalid_parameter(std::move(target).error()));
    return std::move(*target);
}

std::expected<std::shared_ptr<pages::Page>, NyAppError> navigate_app_to(std::shared_ptr<NyApp> const& app,
    PageTargetOptions const& options, pages::NavigationKind kind, pages::LoadDue load_due)
{
    if (kind == pages::NavigationKind::NavigateBack)
        return std::unexpected(NyAppError::unsupported_operation("should use navigate_back"));
    auto target = VELMORA_TRY(resolve_page_target(*app, options));
    VELMORA_TRY_VOID(pages::ensure_page_exists(*app, target));
    // NB: the stack checks come before anything is created for the target, so a refused
    // navigateTo leaves no page behind.
    if (kind == pages::NavigationKind::NavigateTo)
        VELMORA_TRY_VOID(pages::validate_navigation_entry(*app, target, true));
    if (kind == pages::NavigationKind::RedirectTo && is_tab_bar_page(*app, target))
        return std::unexpected(tab_page_refusal());
    auto from = VELMORA_TRY(current_page(*app));
    return pages::navigate_to_url(app, *from, target, kind, std::move(load_due));
}

std::expected<std::shared_ptr<pages::Page>, NyAppError> navigate_app_back(
    std::shared_ptr<NyApp> const& app, std::uint32_t delta)
{
    VELMORA_TRY_VOID(current_page(*app));
    VELMORA_TRY_VOID(pages::navigate_back(app, delta));
    // The move has already happened, so failing to read the page now current is no error: the
    // result is then a null page, which callers must check for.
    auto now = current_page(*app);
    return now ? *now : nullptr;
}

}
