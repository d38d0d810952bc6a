/*
 * Holds the process-wide callbacks through which the browser reports tab and page changes, and the
 * native input host. Listeners can be replaced or removed at any time, and a notification without
 * one does nothing. The input host can be set once.
 */
#include <velmora/browser/hooks.h>

#include <velmora/base/threads/set_once.h>

#include <mutex>

namespace velmora::browser {

namespace {

// The stored pointer is either null or leads to a callable handler, so callers test just the
// pointer.
template<typename Handler>
class ListenerSlot {
public:
    void install(Handler handler)
    {
        auto shared = handler ? std::make_shared<Handler const>(std::move(handler)) : nullptr;
        std::lock_guard lock(m_mutex);
        m_handler = std::move(shared);
    }
    // Returns shared ownership, so the handler runs outside the lock and stays alive for that call
    // even if it installs a replacement.
    std::shared_ptr<Handler const> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_handler;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Handler const> m_handler;
};

ListenerSlot<TabsChangedHandler>& tabs_changed_slot()
{
    static ListenerSlot<TabsChangedHandler> s_slot;
    return s_slot;
}
ListenerSlot<TabPresentHandler>& tab_present_slot()
{
    static ListenerSlot<TabPresentHandler> s_slot;
    return s_slot;
}
ListenerSlot<TabPageHandler>& title_changed_slot()
{
    static ListenerSlot<TabPageHandler> s_slot;
    return s_slot;
}
ListenerSlot<TabPageHandler>& navigation_finished_slot()
{
    static ListenerSlot<TabPageHandler> s_slot;
    return s_slot;
}
base::SetOnce<std::shared_ptr<BrowserNativeInputHost>>& native_input_host_slot()
{
    static base::SetOnce<std::shared_ptr<BrowserNativeInputHost>> s_slot;
    return s_slot;
}

}

bool set_browser_native_input_host(std::shared_ptr<BrowserNativeInputHost> host)
{
    // Refused before the set, so that a null host does not use up the single installation.
    if (!host)
        return false;
    return native_input_host_slot().set(std::move(host));
}

std::shared_ptr<BrowserNativeInputHost> browser_native_input_host()
{
    auto const* host = native_input_host_slot().get();
    return host ? *host : nullptr;
}

void install_tabs_changed_handler(TabsChangedHandler handler) { tabs_changed_slot().install(std::move(handler)); }
void install_tab_present_handler(TabPresentHandler handler) { tab_present_slot().install(std::move(handler)); }
void install_title_changed_handler(TabPageHandler handler) { title_changed_slot().install(std::move(handler)); }
void install_navigation_finished_handler(TabPageHandler handler)
{
    navigation_finished_slot().install(std::move(handler));
}

void notify_tabs_changed()
{
    if (auto handler = tabs_changed_slot().get())
        (*handler)();
}

// False means that no handler is installed or that the handler itself declined.
bool present_tab(std::string const& tab_id)
{
    auto handler = tab_present_slot().get();
    return handler && (*handler)(tab_id);
}

void notify_title_changed(std::string const& url, std::string const& title)
{
    if (auto handler = title_changed_slot().get())
        (*handler)(url, title);
}

void notify_navigation_finished(std::string const& url, std::string const& title)
{
    if (auto handler = navigation_finished_slot().get())
        (*handler)(url, title);
}

}
