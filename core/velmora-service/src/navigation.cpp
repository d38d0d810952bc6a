/*
 * Navigation targets are turned into log text here, and the process-wide slots through which the
 * host plugs in its navigation parts are held here. The accessors for the page opener, the routes
 * and the app link handler all return references into the same NavigationSlots object.
 */
#include <velmora/service/navigation.h>

#include <nlohmann/json.hpp>

namespace velmora::service::navigation {

std::string_view as_str(NavigationSource source)
{
    switch (source) {
    case NavigationSource::Notification:
        return "notification";
    case NavigationSource::AppLink:
        return "appLink";
    case NavigationSource::Menu:
        return "menu";
    case NavigationSource::Tray:
        return "tray";
    case NavigationSource::Devtool:
        return "devtool";
    case NavigationSource::Banner:
        return "banner";
    }
    return "unknown";
}

namespace {

// The member names of an object in document order, joined by ","; values never appear.
std::string keys_of(app_context::JsonBox const& box)
{
    // A value that is not an object yields an empty string, so the caller prints "()".
    std::string keys;
    auto const& value = box.get();
    if (!value.is_object())
        return keys;
    for (auto const& [key, member] : value.items()) {
        if (!keys.empty())
            keys += ',';
        keys += key;
    }
    return keys;
}

// Inherits the call operator of each lambda so that std::visit can choose by type. A new
// alternative in the variant without a matching lambda fails to compile.
template<class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}

std::string NavigationTarget::describe() const
{
    return std::visit(Overloaded {
                          [](Activate const&) { return std::string("activate"); },
                          [](Page const& t) { return "page " + t.page + "(" + keys_of(t.query) + ")"; },
                          [](App const& t) {
                              // App id "notes" with page "edit" and query {"id":7} gives "app
                              // notes/edit(id)"; without a page it is "app notes(id)".
                              std::string head = "app " + t.app_id;
                              if (t.page)
                                  head += "/" + *t.page;
                              return head + "(" + keys_of(t.query) + ")";
                          },
                          [](Route const& t) { return "route " + t.name + "(" + keys_of(t.params) + ")"; },
                          [](AppLink const&) { return std::string("appLink"); },
                      },
        value);
}

NavigationSlots& navigation_slots()
{
    static NavigationSlots slots;
    return slots;
}

namespace dispatch {
}

namespace nyapp_page {
base::SetOnce<std::shared_ptr<PageOpener const>>& OPEN() { return navigation_slots().open; }
}

namespace registry {

base::SetOnce<RouteMap>& ROUTES() { return navigation_slots().routes; }

// Gives nothing both when no routes are installed and when the name is unknown, so callers cannot
// tell the two apart. A hit is returned as a copy.
std::optional<NavigationRoute> lookup(std::string_view name, NavigationSlots const& slots)
{
    auto const* routes = slots.routes.get();
    if (!routes)
        return std::nullopt;
    auto it = routes->find(std::string(name));
    if (it == routes->end())
        return std::nullopt;
    return it->second;
}

}

}

namespace velmora::service::applink {
base::SetOnce<AppLinkHandler>& APP_LINK_HANDLER() { return navigation::navigation_slots().app_link_handler; }
}
