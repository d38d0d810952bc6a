/*
 * Keeps a light or dark scheme per app and applies it to the app's live web views, and passes host
 * appearance and locale changes on to the core. Observers are installed on first need and hold the
 * core weakly.
 */
#include <velmora/ui/nyapp/sessions/appearance_registry.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/facade.h>

namespace velmora::ui::nyapp {

NyAppAppearanceRegistry::NyAppAppearanceRegistry(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<HostAppearance> host)
    : m_core(std::move(core))
    , m_host(std::move(host))
{
}

bool NyAppAppearanceRegistry::host_is_dark()
{
    observe_host_locale();
    // A pin wins over the host and returns before the appearance observer is installed.
    if (m_host_pin)
        return *m_host_pin;
    if (!m_appearance_observer && m_host) {
        std::weak_ptr<NyAppCorePort> core = m_core;
        m_appearance_observer = m_host->observe_appearance([core] {
            if (auto port = core.lock())
                port->on_host_appearance_changed();
        });
    }
    return m_host && m_host->effective_dark();
}

void NyAppAppearanceRegistry::set_host_color_mode(std::optional<bool> dark)
{
    m_host_pin = dark;
    (void)host_is_dark();
    if (m_host)
        m_host->pin(dark);
}

void NyAppAppearanceRegistry::apply(bool dark, PageWebView& view)
{
    view.set_dark_appearance(dark);
    // A transparent canvas takes the appearance but keeps its background.
    if (view.labels.draws_transparent_canvas)
        return;
    view.set_page_background(dark ? DARK_PAGE_BACKGROUND : LIGHT_PAGE_BACKGROUND);
}

void NyAppAppearanceRegistry::set(std::string const& app_id, bool dark)
{
    m_schemes[app_id] = dark;
    // Strong references are collected first, so the list may change while the scheme is applied.
    std::vector<std::shared_ptr<PageWebView>> live;
    if (auto it = m_web_views.find(app_id); it != m_web_views.end()) {
        std::erase_if(it->second, [](auto const& weak) { return weak.expired(); });
        for (auto const& weak : it->second)
            if (auto view = weak.lock())
                live.push_back(view);
    }
    for (auto const& view : live)
        apply(dark, *view);
    facade::post(NAV_BAR_DATA_CHANGED, app_id);
    facade::post(TAB_BAR_DATA_CHANGED, app_id);
}

void NyAppAppearanceRegistry::register_web_view(std::shared_ptr<PageWebView> const& view, std::string const& app_id)
{
    auto& views = m_web_views[app_id];
    // Registering a view again moves it to the end instead of listing it twice.
    std::erase_if(views, [&](auto const& weak) { return weak.expired() || weak.lock() == view; });
    views.push_back(view);
    if (auto scheme = m_schemes.find(app_id); scheme != m_schemes.end())
        apply(scheme->second, *view);
}

void NyAppAppearanceRegistry::observe_host_locale()
{
    if (m_locale_observer || !m_host)
        return;
    std::weak_ptr<NyAppCorePort> core = m_core;
    m_locale_observer = m_host->observe_locale([core](std::string const& locale) {
        if (auto port = core.lock())
            port->on_host_locale_changed(locale);
    });
}

std::optional<bool> NyAppAppearanceRegistry::scheme(std::string const& app_id) const
{
    auto it = m_schemes.find(app_id);
    // An empty result means no scheme was set, which differs from a stored false for light.
    return it == m_schemes.end() ? std::nullopt : std::optional(it->second);
}

}
