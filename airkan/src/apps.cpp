#include "excerpt.h"
#include "log.h"

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <airkan/client.h>
#include <airkan/udt.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <thread>

namespace airkan::apps {

using error::Error;
using error::ErrorKind;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string device_id_for(std::optional<store::Credentials> const& c) { return c ? c->device_id : std::string("airkan_client"); }

App read_app(json const& a)
{
    if (!a.is_object())
        throw std::runtime_error("invalid type: an AppInfo element is not an object");
    App app;
    auto pkg = a.find("PackageName");
    if (pkg == a.end())
        throw std::runtime_error("missing field `PackageName`");
    if (!pkg->is_string())
        throw std::runtime_error("invalid type: PackageName is not a string");
    app.package_name = pkg->get<std::string>();
    if (auto n = a.find("AppName"); n != a.end()) {
        if (!n->is_string())
            throw std::runtime_error("invalid type: AppName is not a string");
        app.name = n->get<std::string>();
    }
    if (auto i = a.find("IconURL"); i != a.end() && !i->is_null()) {
        if (!i->is_string())
            throw std::runtime_error("invalid type: IconURL is not a string");
        if (!i->get<std::string>().empty())
            app.icon_url = i->get<std::string>();
    }
    if (auto o = a.find("Order"); o != a.end() && !o->is_null()) {
        if (!o->is_number_integer() || (o->is_number_unsigned() && o->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
            throw std::runtime_error("invalid type: Order is not an integer");
        app.order = o->get<std::int64_t>();
    }
    if (auto u = a.find("IsUsed"); u != a.end() && !u->is_null()) {
        if (!u->is_boolean())
            throw std::runtime_error("invalid type: IsUsed is not a boolean");
        app.used = u->get<bool>();
    }
    return app;
}

}

error::Result<std::vector<App>> list(client::Tv const& tv)
{
    std::string op = "getinstalledapp";
    auto body = VELMORA_TRY(tv.control().get_text("/controller?action=getinstalledapp&count=999", op));
    std::vector<App> apps;
    try {
        auto doc = velmora::json::parse_lenient_or_throw<json>(body);
        if (!doc.is_object())
            throw std::runtime_error("the reply is not an object");
        std::int64_t status = 0;
        if (auto s = doc.find("status"); s != doc.end()) {
            if (!s->is_number_integer())
                throw std::runtime_error("invalid type: status is not an integer");
            status = s->get<std::int64_t>();
        }
        std::string msg;
        if (auto m = doc.find("msg"); m != doc.end()) {
            if (!m->is_string())
                throw std::runtime_error("invalid type: msg is not a string");
            msg = m->get<std::string>();
        }
        auto d = doc.find("data");
        bool has_data = d != doc.end() && !d->is_null();
        if (has_data) {
            if (!d->is_object())
                throw std::runtime_error("invalid type: data is not an object");
            if (auto info = d->find("AppInfo"); info != d->end()) {
                if (!info->is_array())
                    throw std::runtime_error("invalid type: AppInfo is not an array");
                for (auto const& a : *info)
                    apps.push_back(read_app(a));
            }
        }
        if (status != 0 && !has_data)
            return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: TV returned status {}: {}", op, status, msg)));
    } catch (std::exception const& e) {
        return std::unexpected(Error::protocol(fmt::format("{}: unexpected response ({}): {}", op, detail::excerpt(e.what()), detail::excerpt(body))));
    }
    return with_system(tv, std::move(apps));
}

error::Result<std::vector<App>> with_system(client::Tv const& tv, std::vector<App> apps)
{
    auto creds = VELMORA_TRY(tv.credentials());
    auto ret = udt::call(tv.ip(), tv.data_port(), device_id_for(creds), "getInstalledPackages",
        [](std::uint64_t id) { return json::array({ id }); }, 5000ms);
    if (!ret) {
        detail::log_debug("airkan::client", fmt::format("system flags unavailable: {}", ret.error().display()));
        return apps;
    }
    std::map<std::string, std::int64_t> flags;
    auto const& r = *ret;
    if (r.contains("result") && r["result"].is_object() && r["result"].contains("PkgInfos") && r["result"]["PkgInfos"].is_array())
        for (auto const& e : r["result"]["PkgInfos"]) {
            if (!e.is_object() || !e.contains("pkgName") || !e["pkgName"].is_string())
                continue;
            if (!e.contains("appInfo") || !e["appInfo"].is_object() || !e["appInfo"].contains("flags") || !e["appInfo"]["flags"].is_number_integer())
                continue;
            flags[e["pkgName"].get<std::string>()] = e["appInfo"]["flags"].get<std::int64_t>();
        }
    for (auto& a : apps)
        if (auto it = flags.find(a.package_name); it != flags.end())
            a.system = (it->second & 1) != 0;
    return apps;
}

error::Result<void> uninstall(client::Tv const& tv, std::string_view package)
{
    auto creds = VELMORA_TRY(tv.credentials());
    auto ret = udt::call(tv.ip(), tv.data_port(), device_id_for(creds), "uninstallApp",
        [&](std::uint64_t id) { return json::array({ id, std::string(package) }); }, 10000ms);
    VELMORA_TRY_VOID(ret);
    auto status = ret->find("status");
    if (status == ret->end() || !status->is_number_integer())
        return std::unexpected(Error::protocol(fmt::format("UDT methodReturn without status: {}", ret->dump())));
    auto code = status->get<std::int64_t>();
    std::string msg;
    if (auto m = ret->find("error_msg"); m != ret->end() && m->is_string())
        msg = m->get<std::string>();
    if (code != 0) {
        if (msg.find("not exist") != std::string::npos)
            return std::unexpected(Error(ErrorKind::NotFound, fmt::format("application '{}' is not installed on the TV", package)));
        if (msg.find("system app") != std::string::npos)
            return std::unexpected(Error(ErrorKind::SystemApp, fmt::format("'{}' is a system app; the TV does not allow uninstalling it", package)));
        return std::unexpected(Error(ErrorKind::UninstallFailed, fmt::format("uninstall failed: status {}, {}", code, msg)));
    }
    auto deadline = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        auto listed = list(tv);
        if (!listed)
            return {};
        if (std::none_of(listed->begin(), listed->end(), [&](App const& a) { return a.package_name == package; }))
            return {};
        std::this_thread::sleep_for(500ms);
    }
}

}
