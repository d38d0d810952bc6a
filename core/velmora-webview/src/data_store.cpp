/*
 * Clears and counts the website data of the installed backend, without blocking the caller. Each
 * public function looks up the backend, answers with an error at once when there is none, and
 * otherwise starts the operation and hands its pending answer to awaited, which bounds the wait.
 * site_data_usage chains two such counts on a thread of its own. The WebViewBackend methods here
 * are the plain answers, "unsupported" for the store operations.
 */
#include <velmora/webview/data_store.h>
#include <velmora/webview/platform.h>

#include <velmora/base/threads/thread.h>

#include <chrono>
#include <string>
#include <thread>

namespace velmora::webview {

Async<VoidResult> WebViewBackend::clear_default_store(DataKinds, std::optional<std::uint64_t>)
{
    return ready_async<VoidResult>(std::unexpected(WebViewError::unsupported("website data store")));
}

Async<std::expected<std::uint64_t, WebViewError>> WebViewBackend::count_default_store(DataKinds)
{
    return ready_async<std::expected<std::uint64_t, WebViewError>>(std::unexpected(WebViewError::unsupported("website data store")));
}

// Stands in the site data count for the cookie count, so both numbers of site_data_usage then come
// from the same kind of query.
Async<std::expected<std::uint64_t, WebViewError>> WebViewBackend::count_default_cookies() { return count_default_store(DataKinds::SiteData); }

namespace data_store {

namespace {

// Waits for one store operation on a thread of its own: the answer, "<what> timed out", or
// "<what> was canceled" when the backend dropped the request unanswered.
template<typename T>
Async<std::expected<T, WebViewError>> awaited(Async<std::expected<T, WebViewError>> pending, std::chrono::seconds timeout,
    std::string what)
{
    auto [sender, receiver] = base::make_oneshot<std::expected<T, WebViewError>>();
    // Without a thread the sender goes unused, and the wait reads "<what> was canceled".
    (void)base::Thread::detached({ .name = "data-store-wait" }, [pending = std::move(pending), sender = std::move(sender), timeout, what]() mutable {
        auto status = pending.wait_for(timeout);
        // Each branch sends exactly once. Only Ready promises a value, so only there is take()
        // dereferenced. After a timeout `pending` goes away with this thread, and a late answer
        // reaches nobody.
        if (status == base::OneShotStatus::Ready)
            sender.send(*pending.take());
        else if (status == base::OneShotStatus::Closed)
            sender.send(std::unexpected(WebViewError::generic(what + " was canceled")));
        else
            sender.send(std::unexpected(WebViewError::generic(what + " timed out")));
    });
    // `receiver` is a structured binding, which return does not move by itself.
    return std::move(receiver);
}

std::shared_ptr<WebViewBackend> backend_or_null() { return installed_backend(); }

template<typename T>
Async<std::expected<T, WebViewError>> no_backend()
{
    return ready_async<std::expected<T, WebViewError>>(std::unexpected(WebViewError::generic("no web view backend is installed")));
}

}

Async<std::expected<void, WebViewError>> clear_cache(std::optional<std::uint64_t> since)
{
    auto backend = backend_or_null();
    if (!backend)
        return no_backend<void>();
    return awaited(backend->clear_default_store(DataKinds::Cache, since), SITE_DATA_CLEAR_TIMEOUT, "clear cache");
}

Async<std::expected<void, WebViewError>> clear_all_site_data(std::optional<std::uint64_t> since)
{
    auto backend = backend_or_null();
    if (!backend)
        return no_backend<void>();
    return awaited(backend->clear_default_store(DataKinds::SiteData, since), SITE_DATA_CLEAR_TIMEOUT,
        "clear cookies & site data");
}

Async<std::expected<std::uint64_t, WebViewError>> cache_site_count()
{
    auto backend = backend_or_null();
    if (!backend)
        return no_backend<std::uint64_t>();
    return awaited(backend->count_default_store(DataKinds::Cache), SITE_DATA_QUERY_TIMEOUT, "cache usage query");
}

Async<std::expected<SiteDataUsage, WebViewError>> site_data_usage()
{
    auto backend = backend_or_null();
    if (!backend)
        return no_backend<SiteDataUsage>();
    auto [sender, receiver] = base::make_oneshot<std::expected<SiteDataUsage, WebViewError>>();
    (void)base::Thread::detached({ .name = "site-data-usage" }, [backend, sender = std::move(sender)]() mutable {
        // The captured shared pointer keeps the backend alive for this call and the later cookie
        // count, after site_data_usage has returned.
        auto records = awaited(backend->count_default_store(DataKinds::SiteData), SITE_DATA_QUERY_TIMEOUT, "site data usage query");
        // One second longer than the limit inside awaited, so that its "timed out" error arrives
        // before this wait gives up.
        records.wait_for(SITE_DATA_QUERY_TIMEOUT + std::chrono::seconds(1));
        auto r = records.take();
        // Two layers can fail: an empty `r` means no answer came, and an empty `*r` carries the
        // error of the query, which is passed on as it is.
        if (!r || !*r) {
            sender.send(std::unexpected(r ? r->error() : WebViewError::generic("site data usage query was canceled")));
            return;
        }
        // Asked only once the first count has succeeded, so the two waits add up: a caller may
        // wait twice the query limit, plus two seconds, for the answer.
        auto cookies = awaited(backend->count_default_cookies(), SITE_DATA_QUERY_TIMEOUT, "cookie count query");
        cookies.wait_for(SITE_DATA_QUERY_TIMEOUT + std::chrono::seconds(1));
        auto c = cookies.take();
        if (!c || !*c) {
            sender.send(std::unexpected(c ? c->error() : WebViewError::generic("cookie count query was canceled")));
            return;
        }
        // Both counts or an error: one count alone is never reported.
        sender.send(SiteDataUsage { **r, **c });
    });
    return std::move(receiver);
}

}

}
