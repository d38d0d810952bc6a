#pragma once

// Keeps every mini-app's page web views, and the application as a whole, dark or light as the
// core decides, and tells the core when the system's appearance or locale changes. The core
// owns the preferences; this registry applies them and reports changes. Main thread only.

#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/core/page_web_view.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::nyapp {

// The toolkit's side: the system appearance, the application's own pin, and change reports.
class HostAppearance {
public:
    virtual ~HostAppearance() = default;
    // Whether the application currently draws dark (its pin, else the system's choice).
    virtual bool effective_dark() const = 0;
    // Pins the application to dark or light; none follows the system again.
    virtual void pin(std::optional<bool> dark) = 0;
    // Called on every change of the effective appearance.
    virtual Subscription observe_appearance(std::function<void()> changed) = 0;
    // Called with the new locale identifier on every change of the current locale.
    virtual Subscription observe_locale(std::function<void(std::string const&)> changed) = 0;
};

class NyAppAppearanceRegistry {
public:
    NyAppAppearanceRegistry(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<HostAppearance> host);

    bool host_is_dark();
    // 1 light, 2 dark, anything else follows the system (as the core's colour-mode codes).
    void set_host_color_mode(std::optional<bool> dark);
    void set(std::string const& app_id, bool dark);
    void register_web_view(std::shared_ptr<PageWebView> const& view, std::string const& app_id);
    void observe_host_locale();

    // The last appearance applied to the app, when one was.
    std::optional<bool> scheme(std::string const& app_id) const;

private:
    void apply(bool dark, PageWebView& view);

    std::shared_ptr<NyAppCorePort> m_core;
    std::shared_ptr<HostAppearance> m_host;
    std::map<std::string, bool> m_schemes;
    std::map<std::string, std::vector<std::weak_ptr<PageWebView>>> m_web_views;
    std::optional<bool> m_host_pin;
    std::optional<Subscription> m_appearance_observer;
    std::optional<Subscription> m_locale_observer;
};

// The page colours behind a web view of each mode, as 0xRRGGBB.
inline constexpr std::uint32_t DARK_PAGE_BACKGROUND = 0x1C1C1E;
inline constexpr std::uint32_t LIGHT_PAGE_BACKGROUND = 0xFFFFFF;

}
