/*
 * FakeBackend gives each view it creates a Record, which it shares with the view and keeps, so a
 * test can script answers beforehand and read the calls afterwards, even when the view is gone.
 * The asynchronous methods return through ready_async with their result already at hand, so no
 * engine has to run. The Record's mutex is not recursive and note() takes it, so a method must not
 * call note() while it holds the lock.
 */
#pragma once

// A platform web view without a display: records what the layer asks of it and answers from
// scripted results, so the toolkit-neutral layer runs in plain unit tests.

#include <velmora/webview/platform.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::webview::testing {

class FakePlatformWebView final : public PlatformWebView {
public:
    // A test that reads or changes these fields while another thread may use the view has to hold
    // `mutex`.
    struct Record {
        std::mutex mutex;
        std::vector<std::string> calls;
        // Scripts for the document are kept here and leave no entry in `calls`.
        std::vector<std::string> document_scripts;
        // Unless a test replaces it, each script succeeds with the value null.
        std::function<ScriptText(std::string const&)> envelope = [](std::string const&) { return ScriptText("{\"ok\":true,\"value\":null}"); };
        bool attached = false;
        bool destroyed = false;
        // Handed out as it is and not counted up: two trusted loads get the same key, 100, unless
        // the test changes it in between.
        NativeNavigationKey next_key = 100;
        ShownDocument shown;
    };

    explicit FakePlatformWebView(std::shared_ptr<Record> record)
        : m_record(std::move(record))
    {
    }
    // Leaves a mark in the Record, which outlives the view, so a test can tell that the layer let
    // go of it.
    ~FakePlatformWebView() override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->destroyed = true;
    }

    void note(std::string call)
    {
        std::lock_guard lock(m_record->mutex);
        m_record->calls.push_back(std::move(call));
    }

    VoidResult load_url(std::string const& url) override
    {
        note("load_url " + url);
        return {};
    }
    // Only the base address is recorded; the data itself is dropped, as in load_trusted_data.
    VoidResult load_data(std::string const&, std::string const& base) override
    {
        note("load_data " + base);
        return {};
    }
    void exec_js(std::string const& script) override { note("exec_js " + script); }
    Async<ScriptText> call_async_javascript_envelope(std::string const& body) override
    {
        // Copied under the lock and called after it is released, so that a scripted envelope may
        // itself lock the Record or call the view without a deadlock.
        std::function<ScriptText(std::string const&)> envelope;
        {
            std::lock_guard lock(m_record->mutex);
            m_record->calls.push_back("envelope");
            envelope = m_record->envelope;
        }
        return ready_async(envelope(body));
    }
    Async<ScriptText> eval_js_raw_string(std::string const& script) override
    {
        note("raw");
        // The script comes back as its own result, so a test chooses the answer by choosing the
        // script.
        return ready_async(ScriptText(script));
    }
    void evaluate_in_document(std::string script) override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->document_scripts.push_back(std::move(script));
    }
    Async<std::expected<std::optional<std::string>, WebViewError>> current_url() override
    {
        // A success that holds no address, which is different from an error.
        return ready_async<std::expected<std::optional<std::string>, WebViewError>>(std::optional<std::string>());
    }
    void reload() override { note("reload"); }
    void go_back() override { note("go_back"); }
    void go_forward() override { note("go_forward"); }
    ShownDocument shown_document() override
    {
        std::lock_guard lock(m_record->mutex);
        return m_record->shown;
    }
    void move_now(ViewMove move) override
    {
        // The suffix "now" tells these entries from those of reload(), go_back() and go_forward().
        note(move == ViewMove::Reload ? "reload now" : move == ViewMove::Back ? "go_back now" : "go_forward now");
    }
    void set_user_agent(std::optional<std::string> ua) override { note("ua " + ua.value_or("<default>")); }
    std::expected<NativeNavigationKey, WebViewError> load_trusted_data(std::string const&, std::string const& base) override
    {
        // note() has released the mutex when it returns; taking the lock first would deadlock.
        note("trusted " + base);
        std::lock_guard lock(m_record->mutex);
        return m_record->next_key;
    }
    Async<std::expected<std::vector<WebViewCookie>, WebViewError>> list_cookies() override
    {
        // Succeeds with an empty list and records nothing; clear_cookies() leaves no entry either.
        return ready_async<std::expected<std::vector<WebViewCookie>, WebViewError>>(std::vector<WebViewCookie> {});
    }
    Async<VoidResult> set_cookie(WebViewCookieSetRequest request) override
    {
        note("set_cookie " + request.name);
        return ready_async<VoidResult>({});
    }
    Async<VoidResult> delete_cookie(std::string name, std::string domain, std::string path) override
    {
        note("delete_cookie " + name + " " + domain + " " + path);
        return ready_async<VoidResult>({});
    }
    Async<VoidResult> clear_cookies() override { return ready_async<VoidResult>({}); }
    Async<std::expected<ClearSiteDataResult, WebViewError>> clear_site_data(std::string host, bool cache, bool site) override
    {
        note("clear_site_data " + host);
        // The two flags are echoed, as if whatever was asked for had been cleared.
        return ready_async<std::expected<ClearSiteDataResult, WebViewError>>(ClearSiteDataResult { cache, site });
    }
    void clear_browsing_data() override { note("clear_browsing_data"); }
    Async<PngResult> snapshot(std::optional<SnapshotRect> rect) override
    {
        // Coordinates are cut to whole numbers, so x = 10.7 and y = 3.2 read "snapshot 10,3". The
        // size is not recorded.
        note(rect ? "snapshot " + std::to_string(int(rect->x)) + "," + std::to_string(int(rect->y)) : "snapshot");
        // The three letters, not an image: code that decodes the result cannot be tested with it.
        return ready_async<PngResult>(std::string("png"));
    }
    Async<PngResult> full_page_snapshot() override
    {
        note("full_page");
        return ready_async<PngResult>(std::string("png"));
    }
    Async<PngResult> marked_snapshot(std::vector<ScreenshotMark> marks, std::optional<SnapshotRect>, bool) override
    {
        // Records how many marks there were, but not their places, the rectangle or the flag.
        note("marked_snapshot " + std::to_string(marks.size()));
        return ready_async<PngResult>(std::string("png"));
    }
    Async<bool> is_window_attached() override
    {
        std::lock_guard lock(m_record->mutex);
        return ready_async(m_record->attached);
    }
    Async<InputResult> focus_for_input() override
    {
        note("focus");
        return ready_async<InputResult>({});
    }
    Async<InputResult> post_key(unsigned keyval, std::string text, InputGuard guard) override
    {
        // Asked before note(), so a refused key leaves no entry in `calls`, and a test can
        // conclude from a missing entry that nothing was sent.
        if (!holds(guard))
            return ready_async<InputResult>(std::unexpected(WebViewInputError::navigation_changed()));
        note("key " + std::to_string(keyval) + " " + text);
        return ready_async<InputResult>({});
    }
    // Takes no guard, so it is recorded whatever document is shown; the position is not kept.
    Async<InputResult> post_click(double, double) override
    {
        note("click");
        return ready_async<InputResult>({});
    }
    Async<InputResult> post_scroll(double dx, double dy, InputGuard guard) override
    {
        if (!holds(guard))
            return ready_async<InputResult>(std::unexpected(WebViewInputError::navigation_changed()));
        // Cut toward zero: a scroll by 0.5 and -3.9 reads "scroll 0 -3".
        note("scroll " + std::to_string(int(dx)) + " " + std::to_string(int(dy)));
        return ready_async<InputResult>({});
    }

private:
    // The guard asked of the document shown when the input comes, as the platform asks it in
    // the turn that sends.
    bool holds(InputGuard const& guard) { return !guard || guard(shown_document()); }

    std::shared_ptr<Record> m_record;
};

class FakeBackend final : public WebViewBackend {
public:
    std::expected<std::unique_ptr<PlatformWebView>, WebViewError> create(PlatformViewRequest const& request) override
    {
        std::lock_guard lock(mutex);
        // Kept before the failure is decided, so a refused request is listed too. After one
        // failure and one success there are two requests but one record, and the same index no
        // longer means the same view.
        requests.push_back(request);
        if (fail_next) {
            // Cleared at once, so that one setting fails one create() and a retry succeeds.
            fail_next = false;
            return std::unexpected(WebViewError::generic("Failed to initialize WKWebView"));
        }
        auto record = std::make_shared<FakePlatformWebView::Record>();
        records.push_back(record);
        return std::make_unique<FakePlatformWebView>(record);
    }

    // Guards the three fields below; each Record has a mutex of its own for what happens in its
    // view.
    std::mutex mutex;
    std::vector<PlatformViewRequest> requests;
    std::vector<std::shared_ptr<FakePlatformWebView::Record>> records;
    bool fail_next = false;
};

}
