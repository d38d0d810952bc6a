#pragma once

// Navigation targets and the process-wide hooks through which the navigation service reaches
// the parts of the host it does not know: the mini-app runtime (page validator and opener),
// the user's feedback, and the named routes that host add-ons contribute. Start-up fills every
// hook once; readers take no lock and see nothing before that.

#include <velmora/app_context/json_box.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/json/value.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::service::navigation {

// Where a navigation request comes from; it only labels logs and is handed to route handlers.
enum class NavigationSource : std::uint8_t { Notification = 0, AppLink, Menu, Tray, Devtool, Banner };

// "notification", "appLink", "menu", "tray", "devtool", "banner".
std::string_view as_str(NavigationSource source);

// Why a navigation cannot be done: the target is malformed or names nothing that exists
// (Invalid), or it cannot be honoured now (Unavailable). Displayed as the message alone.
class NavigationError {
public:
    enum class Kind : std::uint8_t { Invalid, Unavailable };

    static NavigationError invalid(std::string message) { return { Kind::Invalid, std::move(message) }; }
    static NavigationError unavailable(std::string message) { return { Kind::Unavailable, std::move(message) }; }

    Kind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }
    std::string const& to_string() const { return m_message; }

    bool operator==(NavigationError const&) const = default;

private:
    NavigationError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    std::string m_message;
};

// Where to take the user. Queries and route parameters are JSON objects whose member order is
// kept (it shows in descriptions).
struct NavigationTarget {
    struct Activate { };
    struct Page {
        std::string page; // a configured page name of the home mini-app
        app_context::JsonBox query;
    };
    struct App {
        std::string app_id;
        std::optional<std::string> page;
        app_context::JsonBox query;
    };
    struct Route {
        std::string name;
        app_context::JsonBox params;
    };
    struct AppLink {
        std::string url;
    };

    std::variant<Activate, Page, App, Route, AppLink> value;

    // Reads a target strictly from its JSON form ({"kind": ..., members of the kind}). Every
    // failure is Invalid and names the offending member ("target.page is required", ...).
    static std::expected<NavigationTarget, NavigationError> from_json(json::Value const& value);

    // Applies the budgets of queries and route parameters (at most 16 members, no nesting in
    // a query, one level in parameters, at most 2048 bytes of compact JSON) to a target
    // however it was built.
    std::expected<void, NavigationError> check_shape() const;

    // The JSON form `from_json` reads back: "kind" and the kind's members, optional members
    // (an app's page, an empty query) left out.
    json::Value to_json() const;

    // A short text for logs that never shows query or parameter values (a link's address
    // neither): "activate", "page p(k1,k2)", "app x(k)", "app x/p(k)", "route r(k)", "appLink".
    std::string describe() const;
};

struct NavigationRequest {
    std::optional<std::string> origin_id; // the notification id behind a tap, for example
    NavigationTarget target;
    NavigationSource source = NavigationSource::Notification;
};

enum class RouteParamKind : std::uint8_t { String, Number, Boolean, Any };

struct RouteParam {
    std::string name;
    bool required = false;
    RouteParamKind kind = RouteParamKind::Any;
};

using RouteHandler = std::function<std::expected<void, NavigationError>(NavigationRequest const&)>;

// A named route that a host add-on registers, with its declared parameters and its handler.
struct NavigationRoute {
    std::string name;
    std::vector<RouteParam> params;
    std::shared_ptr<RouteHandler const> handler;
};

// The list host add-ons fill at start-up; kept in the order routes were added, duplicates too.
class NavigationRoutes {
public:
    void add(NavigationRoute route) { m_routes.push_back(std::move(route)); }
    std::vector<NavigationRoute> const& routes() const { return m_routes; }
    std::size_t size() const { return m_routes.size(); }
    bool empty() const { return m_routes.empty(); }

private:
    std::vector<NavigationRoute> m_routes;
};

using RouteMap = std::map<std::string, NavigationRoute>;

// Hook signatures. Validator and opener answer an error text; the opener returns as soon as
// the open has started, its outcome reaches the user through report_unavailable.
using PageValidator
    = std::function<std::expected<void, std::string>(std::string const& app_id, std::optional<std::string> const& page)>;
using PageOpener = std::function<std::expected<void, std::string>(
    std::string const& app_id, std::optional<std::string> const& page, json::Value const& params)>;
using Feedback = std::function<void(std::string const& reason)>;

}

namespace velmora::service::applink {

struct AppLinkTarget;

// The application-link handler: 1 when the open started, -1 when no mini-app can be named.
using AppLinkHandler = std::function<std::int32_t(AppLinkTarget target)>;

}

namespace velmora::service::navigation {

// One set of the navigation hooks. The process has one (`navigation_slots()`), read by the
// accessors below; tests build their own to start from empty slots.
struct NavigationSlots {
    base::SetOnce<applink::AppLinkHandler> app_link_handler;
    base::SetOnce<std::shared_ptr<Feedback const>> feedback;
    base::SetOnce<std::shared_ptr<PageValidator const>> validate;
    base::SetOnce<std::shared_ptr<PageOpener const>> open;
    base::SetOnce<RouteMap> routes;
};

NavigationSlots& navigation_slots();

namespace dispatch {
}
namespace nyapp_page {
base::SetOnce<std::shared_ptr<PageOpener const>>& OPEN();
}
namespace registry {
base::SetOnce<RouteMap>& ROUTES();
// The sealed route of that exact name; nothing before sealing or for an unknown name.
std::optional<NavigationRoute> lookup(std::string_view name, NavigationSlots const& slots = navigation_slots());
}

}

namespace velmora::service::applink {
base::SetOnce<AppLinkHandler>& APP_LINK_HANDLER();
}
