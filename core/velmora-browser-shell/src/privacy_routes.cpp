/*
 * Answers the privacy routes: it counts stored data, clears cache, site data and history, and
 * tells which website a tab shows. AsyncRoute decodes the input and starts a function with a
 * completion, which when_ready carries through the web view's asynchronous calls until a result or
 * an error is passed to it. BrowsingDataClear chains the chosen categories for a time range, while
 * the routes bound to a tab first copy the tab's URL from the browser state and derive the site
 * from it.
 */
#include "routes.h"

#include <velmora/base/text/strings.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/tabs.h>
#include <velmora/browser_shell/history.h>
#include <velmora/json/decode.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/service/favicon.h>
#include <velmora/webview/data_store.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

#include <chrono>

#include <sys/stat.h>

namespace velmora::browser_shell::routes {

namespace {

using nyapp::NyAppError;

enum class TimeRange { LastHour, Last24Hours, Last7Days, Last4Weeks, AllTime };

std::expected<void, json::Error> decode(json::Value const& value, TimeRange& out)
{
    // The names stand in the order of the enumerators. A new range has to go in at the same
    // position in both lists and needs a case in range_start.
    return json::decode_enum(value, out, { "lastHour", "last24Hours", "last7Days", "last4Weeks", "allTime" });
}

struct ClearBrowsingDataInput {
    // The initial value does not make the field optional for callers: decode asks for timeRange as
    // required, while the three flags stay false when left out, so an omitted category is not
    // cleared.
    TimeRange time_range = TimeRange::AllTime;
    bool history = false;
    bool cache = false;
    bool site_data = false;
};
std::expected<void, json::Error> decode(json::Value const& value, ClearBrowsingDataInput& out)
{
    json::RecordReader record(value, "struct ClearBrowsingDataInput");
    record.required("timeRange", out.time_range);
    record.defaulted("history", out.history);
    record.defaulted("cache", out.cache);
    record.defaulted("siteData", out.site_data);
    return record.finish();
}

struct ClearSiteDataInput {
    std::string tab_id;
    // Decoding accepts an input with both flags false; clear_site_data is what refuses it.
    bool cache = false;
    bool site_data = false;
};
std::expected<void, json::Error> decode(json::Value const& value, ClearSiteDataInput& out)
{
    json::RecordReader record(value, "struct ClearSiteDataInput");
    record.required("tabId", out.tab_id);
    record.defaulted("cache", out.cache);
    record.defaulted("siteData", out.site_data);
    return record.finish();
}

struct SiteDataContextInput {
    std::string tab_id;
};
std::expected<void, json::Error> decode(json::Value const& value, SiteDataContextInput& out)
{
    json::RecordReader record(value, "struct SiteDataContextInput");
    record.required("tabId", out.tab_id);
    return record.finish();
}

// Turns a range into the earliest time it covers, in Unix milliseconds. An empty result means
// there is no lower bound, which the clearing functions take as everything.
std::optional<std::uint64_t> range_start(TimeRange range)
{
    std::uint64_t span = 0;
    switch (range) {
    case TimeRange::LastHour: span = 3600000; break;
    case TimeRange::Last24Hours: span = 86400000; break;
    case TimeRange::Last7Days: span = 604800000; break;
    case TimeRange::Last4Weeks: span = 2419200000; break;
    case TimeRange::AllTime: return std::nullopt;
    }
    // The comparison keeps the unsigned subtraction from wrapping round. With LastHour and a clock
    // of 5000000 the start is 1400000; with a clock of 3000000 it is 0.
    auto now = history::unix_now_ms();
    return now > span ? now - span : 0;
}

// Unsupported keeps an error kind of its own so that callers can tell it from a failed operation;
// the other kinds become runtime errors. The context is put in front of the message.
NyAppError map_webview_error(std::string_view context, webview::WebViewError const& error)
{
    auto text = fmt::format("{}: {}", context, error.display());
    if (error.kind() == webview::WebViewError::Kind::Unsupported)
        return NyAppError::unsupported_operation(std::move(text));
    return NyAppError::runtime(std::move(text));
}

// Runs `next` with the value of `async`, or with `closed` when it ends without one. The
// callback keeps the receiver alive until it fires.
template<class T, class Next>
void when_ready(webview::Async<T> async, std::string_view label, Next next)
{
    // The receiver is moved to the heap because the callback has to call take() on the same object
    // after this function has returned. Next is shared too, so the callback stays copyable even
    // when next has captured something that can only be moved.
    auto held = std::make_shared<webview::Async<T>>(std::move(async));
    auto shared = std::make_shared<Next>(std::move(next));
    held->on_ready([held, label = std::string(label), shared]() {
        // No value here means the operation ended without a result. Next is still called, with a
        // "was canceled" error, so the request behind it gets an answer. T must therefore be
        // constructible from an unexpected WebViewError.
        auto value = held->take();
        if (value)
            (*shared)(std::move(*value));
        else
            (*shared)(T(std::unexpected(webview::WebViewError::generic(fmt::format("{} was canceled", label)))));
    });
}

// The site of a tab's URL: its host when it is an http or https URL with one.
struct Site {
    // The URL is kept as the tab has it; only the host is cut out, in its original letter case.
    std::string url;
    std::string host;
};
enum class SiteProblem { NoUrl, NotWebsite, NoHost };
std::expected<Site, SiteProblem> site_of(std::optional<std::string> const& url)
{
    if (!url)
        return std::unexpected(SiteProblem::NoUrl);
    // A URL without "://", such as "about:blank", counts as no website.
    auto marker = url->find("://");
    if (marker == std::string::npos)
        return std::unexpected(SiteProblem::NotWebsite);
    // Schemes are compared without regard to case, so "HTTPS" passes as well.
    auto scheme = base::to_ascii_lower(std::string_view(*url).substr(0, marker));
    if (scheme != "http" && scheme != "https")
        return std::unexpected(SiteProblem::NotWebsite);
    auto rest = std::string_view(*url).substr(marker + 3);
    // The authority ends at the first slash, question mark or hash, or at the end of the text.
    // Cutting there first keeps an "@" in the path from being taken for user information. For the
    // rest "u:p@h:80/x" the authority is "u:p@h:80", then "h:80" after the last "@", and the host
    // is "h".
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host;
    // An IPv6 address contains colons, so it is cut at its closing bracket instead: "[::1]:80"
    // gives "[::1]", brackets included. Without a closing bracket the host stays empty and ends as
    // NoHost, as does an authority like ":80".
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        host = close == std::string_view::npos ? std::string_view() : authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty())
        return std::unexpected(SiteProblem::NoHost);
    return Site { *url, std::string(host) };
}

struct TabSite {
    std::optional<std::string> url;
    std::uint64_t session = 0;
};
std::expected<TabSite, std::string> tab_site(std::string const& tab_id)
{
    // The browser state is read under its lock, and the fields needed are copied out. The lock
    // ends with this function, so callers do their web view work without holding it.
    auto held = browser::lock_state();
    auto const& tabs = browser::browser_state(held).tabs;
    auto found = tabs.find(tab_id);
    if (found == tabs.end())
        return std::unexpected(fmt::format("browser tab not found: {}", tab_id));
    // The session goes along with the URL because clear_site_data needs it to find the tab's web
    // view.
    return TabSite { found->second.current_url, found->second.session_id };
}

// Removes the favicon files last accessed at or after since_ms, or all of them when it is empty.
// Without a platform there is no cache directory to look in, and that counts as success.
std::expected<void, NyAppError> clear_favicons(std::optional<std::uint64_t> since_ms)
{
    auto platform = nyapp::get_platform();
    if (!platform)
        return {};
    auto dir = service::favicon::cache_directory(platform->cache_dir());
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    // A missing directory means no icon has been cached, so there is nothing to remove and no
    // error. This test has to come before the general one below.
    if (ec == std::errc::no_such_file_or_directory)
        return {};
    auto fail = [](std::error_code const& error) {
        return std::unexpected(NyAppError::runtime(fmt::format("clear favicon cache: {}", error.message())));
    };
    if (ec)
        return fail(ec);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(ec);
        // Only regular files directly in the directory are considered; subdirectories are neither
        // entered nor removed.
        if (!it->is_regular_file(ec))
            continue;
        if (since_ms) {
            // The access time comes from stat because std::filesystem offers only the time of the
            // last write.
            struct stat info {};
            if (::stat(it->path().c_str(), &info) != 0)
                return fail(std::error_code(errno, std::generic_category()));
            // Seconds and nanoseconds are joined into milliseconds: 12 s and 345000000 ns give
            // 12345.
            auto accessed = static_cast<std::int64_t>(info.st_atim.tv_sec) * 1000 + info.st_atim.tv_nsec / 1000000;
            // A time before 1970 is raised to 0 before the cast; as an unsigned number it would
            // otherwise be huge and pass for a recent access.
            if (static_cast<std::uint64_t>(std::max<std::int64_t>(accessed, 0)) < *since_ms)
                continue;
        }
        // remove also returns false when the file is already gone. That is no failure, so the
        // error code decides.
        if (!std::filesystem::remove(it->path(), ec) && ec)
            return fail(ec);
    }
    service::favicon::clear_failures();
    return {};
}

// Clearing browsing data, one category after the other; a failure names what was cleared.
struct BrowsingDataClear : std::enable_shared_from_this<BrowsingDataClear> {
    ClearBrowsingDataInput input;
    // Worked out once before the first step, so all categories are cleared from the same moment
    // on, however long the earlier steps take.
    std::optional<std::uint64_t> start;
    std::filesystem::path dir;
    // Names of the categories finished so far, in the order they ran; fail() builds its message
    // from them.
    std::vector<std::string> cleared;
    // Each path through the steps ends in one call of this, either in fail() or at the end of
    // history_step().
    nyapp::HostCompletion done;

    void fail(NyAppError error)
    {
        // With nothing cleared yet the error goes out unchanged and keeps its kind. Otherwise it
        // is wrapped in a runtime error: after cache and site data the text begins "cache, site
        // data cleared; ".
        if (cleared.empty())
            return done(std::unexpected(std::move(error)));
        std::string list;
        for (auto const& name : cleared)
            list += (list.empty() ? "" : ", ") + name;
        done(std::unexpected(NyAppError::runtime(fmt::format("{} cleared; {}", list, error.to_string()))));
    }

    // The entry to the chain. A step whose category was not chosen calls the next one directly; a
    // chosen one calls it from its callback, so the steps never overlap.
    void cache_step()
    {
        if (!input.cache)
            return site_data_step();
        // The callback holds the object through self, since the route drops its own pointer as
        // soon as this step returns. The object must therefore be owned by a shared_ptr.
        when_ready(webview::data_store::clear_cache(start), "clear cache",
            [self = shared_from_this()](std::expected<void, webview::WebViewError> result) {
                if (!result)
                    return self->fail(map_webview_error("privacy.clearBrowsingData.cache", result.error()));
                // Favicons belong to the cache category, and "cache" is noted as cleared only
                // after both parts have succeeded.
                if (auto favicons = clear_favicons(self->start); !favicons)
                    return self->fail(favicons.error());
                self->cleared.push_back("cache");
                self->site_data_step();
            });
    }

    void site_data_step()
    {
        if (!input.site_data)
            return history_step();
        when_ready(webview::data_store::clear_all_site_data(start), "clear cookies & site data",
            [self = shared_from_this()](std::expected<void, webview::WebViewError> result) {
                if (!result)
                    return self->fail(map_webview_error("privacy.clearBrowsingData.siteData", result.error()));
                self->cleared.push_back("site data");
                self->history_step();
            });
    }

    // The last step runs even when history was not chosen, because it sends the answer;
    // historyRemoved is then 0.
    void history_step()
    {
        std::uint64_t removed = 0;
        if (input.history) {
            auto cleared_rows = history::clear_since_in(dir, start);
            if (!cleared_rows)
                return fail(to_nyapp_error(cleared_rows.error()));
            removed = *cleared_rows;
        }
        json::Value value = json::Value::object();
        value["historyRemoved"] = removed;
        done(nyapp::serialize_result(std::move(value)));
    }
};

// Wraps a finished result as an operation, so a route that fails early still replies through the
// completion. The result is moved out on the call, so the operation is good for one run.
nyapp::HostOperation answer(RouteResult result)
{
    return [result = std::move(result)](nyapp::HostCompletion done) mutable { done(nyapp::serialize_result(std::move(result))); };
}

// A privacy route whose answer comes from the data store later.
template<class Input>
class AsyncRoute final : public nyapp::HostHandler {
public:
    using Start = std::function<void(nyapp::HostInvocationContext const&, Input, nyapp::HostCompletion)>;
    explicit AsyncRoute(Start start) : m_start(std::move(start)) { }
    nyapp::HostOperation call(
        nyapp::HostInvocationContext context, std::optional<std::string> input, nyapp::CancelSignal) const override
    {
        std::optional<Input> decoded;
        // Routes without input use std::monostate: whatever input arrives is ignored, and
        // parse_input is not even instantiated for them.
        if constexpr (!std::is_same_v<Input, std::monostate>) {
            auto parsed = nyapp::parse_input<Input>(input);
            // Bad input is found before the start function is reached, so nothing has been cleared
            // when this error is sent.
            if (!parsed)
                return answer(std::unexpected(parsed.error()));
            decoded = std::move(*parsed);
        } else {
            decoded.emplace();
        }
        // The operation takes copies of the start function and the context, so it does not rely on
        // this route object still existing when it runs.
        return [start = m_start, context = std::move(context), input = std::move(*decoded)](nyapp::HostCompletion done) mutable {
            start(context, std::move(input), std::move(done));
        };
    }

private:
    Start m_start;
};

void get_privacy_usage(nyapp::HostInvocationContext const& context, std::monostate, nyapp::HostCompletion done)
{
    auto dir = data_dir(context);
    if (!dir)
        return done(std::unexpected(dir.error()));
    std::uint64_t rows = 0;
    {
        // The block limits the lock to counting the rows; it is released before the web view
        // queries begin.
        auto lock = history::store_lock();
        auto counted = history::count_entries_in(*dir);
        if (!counted)
            return done(std::unexpected(to_nyapp_error(counted.error())));
        rows = *counted;
    }
    // The two queries run one after the other, because the completion moves from the first
    // callback into the second. If either fails, the whole answer is an error and no partial
    // counts are sent.
    when_ready(webview::data_store::cache_site_count(), "cache usage query",
        [rows, done = std::move(done)](std::expected<std::uint64_t, webview::WebViewError> cache) mutable {
            if (!cache)
                return done(std::unexpected(map_webview_error("privacy.getUsage", cache.error())));
            when_ready(webview::data_store::site_data_usage(), "site data usage query",
                [rows, cache_sites = *cache, done = std::move(done)](
                    std::expected<webview::data_store::SiteDataUsage, webview::WebViewError> usage) mutable {
                    if (!usage)
                        return done(std::unexpected(map_webview_error("privacy.getUsage", usage.error())));
                    json::Value value = json::Value::object();
                    value["historyEntries"] = rows;
                    value["cacheSites"] = cache_sites;
                    value["siteDataSites"] = usage->records;
                    value["cookies"] = usage->cookies;
                    done(nyapp::serialize_result(std::move(value)));
                });
        });
}

void clear_site_data(nyapp::HostInvocationContext const&, ClearSiteDataInput input, nyapp::HostCompletion done)
{
    if (!input.cache && !input.site_data)
        return done(std::unexpected(NyAppError::invalid_parameter("select site data or cache to clear")));
    auto tab = tab_site(input.tab_id);
    if (!tab)
        return done(std::unexpected(NyAppError::runtime(fmt::format("privacy.clearSiteData: {}", tab.error()))));
    auto site = site_of(tab->url);
    if (!site)
        return done(std::unexpected(NyAppError::invalid_parameter(
            site.error() == SiteProblem::NoUrl ? "current tab has no website URL" : "current tab URL is not a website")));
    // Path and session together select the web view, with the session that was copied along with
    // the URL.
    auto view = browser::browser_find_webview(browser::browser_tab_path_for_id(input.tab_id), tab->session);
    if (!view)
        return done(std::unexpected(NyAppError::runtime(fmt::format("privacy.clearSiteData: {}", view.error().to_string()))));
    // The tab id is copied into the callback because input is gone once this function has
    // returned.
    when_ready((*view)->clear_site_data(site->url, input.cache, input.site_data), "clear site data",
        [tab_id = input.tab_id, done = std::move(done)](std::expected<webview::ClearSiteDataResult, webview::WebViewError> result) mutable {
            if (!result)
                return done(std::unexpected(NyAppError::runtime(fmt::format("privacy.clearSiteData: {}", result.error().display()))));
            // The data has already been cleared at this point, so a failed reload is only logged
            // and the route still reports success.
            if (auto reloaded = browser::reload(tab_id); !reloaded)
                VELMORA_LOG_WARN("velmora_browser_shell::privacy", "privacy.clearSiteData.reload: {}", reloaded.error().to_string());
            json::Value value = json::Value::object();
            value["cacheCleared"] = result->cache_cleared;
            value["siteDataCleared"] = result->site_data_cleared;
            done(nyapp::serialize_result(std::move(value)));
        });
}

}

RouteResult site_data_context(std::string const& tab_id)
{
    auto tab = tab_site(tab_id);
    if (!tab)
        return std::unexpected(NyAppError::runtime(fmt::format("privacy.getSiteDataContext: {}", tab.error())));
    auto site = site_of(tab->url);
    if (!site) {
        // Each problem returns here, and the code below relies on that when it reads the site. A
        // new SiteProblem value needs a case of its own.
        switch (site.error()) {
        case SiteProblem::NoUrl:
            return std::unexpected(NyAppError::invalid_parameter("current tab has no website URL"));
        case SiteProblem::NotWebsite:
            return std::unexpected(NyAppError::invalid_parameter("current tab URL is not a website"));
        case SiteProblem::NoHost:
            return std::unexpected(NyAppError::invalid_parameter("current tab URL has no host"));
        }
    }
    json::Value value = json::Value::object();
    value["url"] = site->url;
    value["host"] = site->host;
    return value;
}

void register_privacy_routes(std::vector<nyapp::HostEntry>& table)
{
    using Context = nyapp::HostInvocationContext;
    // Fills in the "privacy" namespace; together with the method it must give a name listed in
    // route_table, or the entry is dropped there.
    auto add = [&](std::string method, std::shared_ptr<nyapp::HostHandler> handler) {
        table.push_back(call_entry("privacy", std::move(method), std::move(handler)));
    };
    add("getUsage", std::make_shared<AsyncRoute<std::monostate>>(&get_privacy_usage));
    add("clearCache", std::make_shared<AsyncRoute<std::monostate>>([](Context const&, std::monostate, nyapp::HostCompletion done) {
        // Here the favicons go first, unlike in BrowsingDataClear: if removing them fails, the web
        // view's cache is left untouched.
        if (auto favicons = clear_favicons(std::nullopt); !favicons)
            return done(std::unexpected(favicons.error()));
        when_ready(webview::data_store::clear_cache(std::nullopt), "clear cache",
            [done = std::move(done)](std::expected<void, webview::WebViewError> result) mutable {
                if (!result)
                    return done(std::unexpected(map_webview_error("privacy.clearCache", result.error())));
                done(nyapp::serialize_result(json::Value(nullptr)));
            });
    }));
    add("clearAllSiteData", std::make_shared<AsyncRoute<std::monostate>>([](Context const&, std::monostate, nyapp::HostCompletion done) {
        // The empty start means no time limit, so the site data goes regardless of its age.
        when_ready(webview::data_store::clear_all_site_data(std::nullopt), "clear cookies & site data",
            [done = std::move(done)](std::expected<void, webview::WebViewError> result) mutable {
                if (!result)
                    return done(std::unexpected(map_webview_error("privacy.clearAllSiteData", result.error())));
                done(nyapp::serialize_result(json::Value(nullptr)));
            });
    }));
    add("clearBrowsingData", std::make_shared<AsyncRoute<ClearBrowsingDataInput>>(
        [](Context const& context, ClearBrowsingDataInput input, nyapp::HostCompletion done) {
            // Refused before the data directory is looked up, so an empty selection gets this
            // message whatever the state of the directory.
            if (!input.history && !input.cache && !input.site_data)
                return done(std::unexpected(NyAppError::invalid_parameter("select at least one browsing data category")));
            auto dir = data_dir(context);
            if (!dir)
                return done(std::unexpected(dir.error()));
            auto run = std::make_shared<BrowsingDataClear>();
            run->input = input;
            run->start = range_start(input.time_range);
            run->dir = *dir;
            run->done = std::move(done);
            // The first step is started last, when all fields are set, since it may run through to
            // the answer before it returns. After that only the pending callback keeps the object
            // alive.
            run->cache_step();
        }));
    add("clearSiteData", std::make_shared<AsyncRoute<ClearSiteDataInput>>(&clear_site_data));
    // The answer comes straight from the browser state, so this route returns its result directly
    // and takes no completion.
    add("getSiteDataContext", std::make_shared<InputRoute<SiteDataContextInput>>(
        [](Context const&, SiteDataContextInput input) { return site_data_context(input.tab_id); }));
}

}
