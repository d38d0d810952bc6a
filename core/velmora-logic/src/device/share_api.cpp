// ny.share: hands a title, a text, a link to the mini-app's current page, or files the mini-app
// may read to the desktop's sharing chooser. Everything the script gives is checked here; a
// file reaches the chooser only as a reference a picker granted or a path inside the app's
// reach.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "device_members.h"
#include "fs/fs_members.h"

#include <velmora/app_context/service_env.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/platform/platform.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace velmora::logic::share {

namespace {

using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

ScriptError invalid(std::string_view detail) { return i18n::js_invalid_parameter_error(detail); }

Result<std::optional<std::string>> read_optional_string(JSContextRef ctx, JSObjectRef object, std::string_view key)
{
    auto text = script::get_optional_string(ctx, object, key);
    if (!text)
        return std::unexpected(invalid(fmt::format("share {} must be a string", key)));
    return *text;
}

std::optional<std::string> non_empty(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto trimmed = std::string(base::trim(*text));
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

std::string percent_decode_bytes(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = base::hex_digit_value(text[i + 1]);
            int low = base::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

struct PageRequest {
    std::optional<json::Value> query;
};

struct Checked {
    std::optional<std::string> title;
    std::optional<std::string> text;
    std::optional<PageRequest> page;
    std::vector<std::string> files;
};

Result<Checked> read_options(JSContextRef ctx, JSValueRef argument)
{
    if (!argument || !JSValueIsObject(ctx, argument))
        return std::unexpected(invalid("share options must be an object"));
    JSObjectRef options = JSValueToObject(ctx, argument, nullptr);
    if (script::get_present_property(ctx, options, "query"))
        return std::unexpected(invalid("share page query must be nested under page.query"));
    Checked out;
    out.title = VELMORA_TRY(read_optional_string(ctx, options, "title"));
    out.text = VELMORA_TRY(read_optional_string(ctx, options, "text"));
    if (auto page = script::get_present_property(ctx, options, "page")) {
        if (JSValueIsBoolean(ctx, *page)) {
            if (JSValueToBoolean(ctx, *page))
                out.page = PageRequest {};
        } else if (!JSValueIsObject(ctx, *page)) {
            return std::unexpected(invalid("share page must be true or an object"));
        } else {
            JSObjectRef object = JSValueToObject(ctx, *page, nullptr);
            if (script::get_present_property(ctx, object, "path") || script::get_present_property(ctx, object, "name"))
                return std::unexpected(invalid("share page only supports the current page; use page.query for query parameters"));
            PageRequest request;
            if (auto query = script::get_present_property(ctx, object, "query")) {
                if (!JSValueIsObject(ctx, *query))
                    return std::unexpected(invalid("share page.query must be an object"));
                auto json = script::to_json(ctx, *query);
                if (!json)
                    return std::unexpected(i18n::js_invalid_parameter_error(json.error().message));
                request.query = std::move(*json);
            }
            out.page = std::move(request);
        }
    }
    if (auto files = script::get_present_property(ctx, options, "files")) {
        if (!JSValueIsArray(ctx, *files))
            return std::unexpected(invalid("share files must be an array"));
        JSObjectRef array = JSValueToObject(ctx, *files, nullptr);
        auto count = args::array_length(ctx, array);
        if (!count)
            return std::unexpected(invalid(fmt::format("share files: {}", count.error().message)));
        for (std::uint32_t i = 0; i < *count; ++i) {
            JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
            if (!element || !JSValueIsString(ctx, element))
                return std::unexpected(invalid(fmt::format("share files[{}] must be a string", i)));
            out.files.push_back(VELMORA_TRY(script::to_string(ctx, element)));
        }
    }
    out.title = non_empty(out.title);
    out.text = non_empty(out.text);
    if (!out.files.empty()) {
        if (out.page)
            return std::unexpected(invalid("share page and files cannot be used together"));
        if (out.text)
            return std::unexpected(invalid("share files does not support text; share text separately"));
    }
    return out;
}

// A file the chooser may be given: a picker's reference this app still holds, or a "ny://"
// path inside the app's reach that names a regular file.
Result<std::string> checked_file(nyapp::NyApp const& app, std::string const& entry)
{
    auto const trimmed = std::string(base::trim(entry));
    if (trimmed.empty())
        return std::unexpected(invalid("share file path is required"));
    if (fs::is_platform_file_reference(trimmed)) {
        if (app.has_transient_file_reference(trimmed))
            return trimmed;
        return std::unexpected(invalid("share file path must be returned by ny.pickFile/ny.pickMedia"));
    }
    if (!trimmed.starts_with("ny://"))
        return std::unexpected(invalid("share file path must be returned by ny.pickFile/ny.pickMedia"));
    auto resolved = app.resolve_accessible_path(trimmed);
    if (!resolved)
        return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
    std::error_code ec;
    auto const status = std::filesystem::status(*resolved, ec);
    if (ec)
        return std::unexpected(invalid(ec.message()));
    if (!std::filesystem::is_regular_file(status))
        return std::unexpected(invalid(fmt::format("share file path is not a file: {}", resolved->string())));
    return resolved->string();
}

Result<std::string> page_link(nyapp::NyApp& app, PageRequest const& page)
{
    auto path = nyapp::pages::peek_current_page_path(app);
    if (!path)
        return std::unexpected(i18n::js_internal_error("No current page found"));
    if (page.query) {
        auto appended = nyapp::append_page_query(*path, *page.query);
        if (!appended)
            return std::unexpected(i18n::js_invalid_parameter_error(appended.error()));
        path = std::move(*appended);
    }
    if (auto exists = nyapp::pages::ensure_page_exists(app, *path); !exists)
        return std::unexpected(i18n::host_error_from_nyapp_error(exists.error()));
    std::optional<std::string> host;
    for (auto const& candidate : app_context::service_app_link_hosts())
        if (!candidate.empty()) {
            host = candidate;
            break;
        }
    if (!host)
        return std::unexpected(
            i18n::host_error_from_business_code_with_detail(6000, "share page requires appLinks.hosts configuration"));
    return share_page_link(*host, app.appid(), *path, app.channel() == update::Channel::Draft);
}

}

Result<std::string> share_page_link(std::string_view host, std::string_view app_id, std::string_view path, bool draft)
{
    auto [route, query] = nyapp::split_path_query(path);
    if (query) {
        std::string_view rest = *query;
        while (!rest.empty()) {
            auto const end = rest.find('&');
            auto const piece = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (piece.empty())
                continue;
            auto const key = percent_decode_bytes(piece.substr(0, piece.find('=')));
            if (!base::is_valid_utf8(key))
                return std::unexpected(invalid("share page query has invalid encoding"));
            for (auto const* reserved : { "appId", "appid", "path", "channel" })
                if (key == reserved)
                    return std::unexpected(invalid(fmt::format("share page query key is reserved: {}", key)));
        }
    }
    auto const bare_route = route.substr(std::min(route.find_first_not_of('/'), route.size()));
    std::string link = fmt::format("https://{}/nyapp/open?appId={}&path={}", host, base::percent_encode(app_id),
        base::percent_encode(bare_route));
    if (draft)
        link += "&channel=draft";
    if (query && !query->empty())
        link += "&" + *query;
    return link;
}

script::NativeFunction share()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto settle = [&]() -> Result<void> {
            auto app = VELMORA_TRY(calling_app(call));
            auto checked = VELMORA_TRY(read_options(call.ctx, call.arg(0)));
            platform::ShareRequest request { .title = checked.title, .text = checked.text };
            for (auto const& file : checked.files)
                request.files.push_back(VELMORA_TRY(checked_file(*app, file)));
            if (checked.page)
                request.url = VELMORA_TRY(page_link(*app, *checked.page));
            if (!request.title && !request.text && !request.url && request.files.empty())
                return std::unexpected(invalid("share requires title, text, page, or files"));
            auto runtime = VELMORA_TRY(app_platform(*app));
            runtime->share(std::move(request),
                [settler = pending.settler](std::expected<platform::ShareResult, platform::PlatformError> answer) {
                    if (!answer)
                        return settler->reject(i18n::host_error_from_platform_error(answer.error()));
                    json::Value out = json::Value::object();
                    out["outcome"] = !answer->completed ? "unknown" : *answer->completed ? "completed" : "dismissed";
                    settler->resolve_json(out);
                });
            return {};
        };
        if (auto started = settle(); !started)
            pending.settler->reject(std::move(started).error());
        return pending.promise;
    };
}

}
