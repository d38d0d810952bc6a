// Real WebKit2GTK web views under a display (run with xvfb-run).

#include <velmora/platform/main_thread.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/webview/data_store.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/gtk_values.h>
#include <velmora/webview/session.h>
#include <velmora/webview/web_value.h>

#include "gtk/gtk_internal.h"

#include <gtest/gtest.h>

#include <optional>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

using namespace velmora::webview;
using namespace std::chrono_literals;

namespace {

// Turns the default main context on the calling thread, where GTK and WebKit callbacks are
// dispatched, until `done` holds. The condition is tested before the deadline, so one that already
// holds returns true without a turn. The deadline is only looked at between turns and cuts no
// callback short. `done` may itself pump, which nests the loop.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = 60s)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // The iteration does not block, so a condition set by another thread is noticed without
        // anything waking the loop. The sleep comes only when nothing was ready: queued work
        // drains at full speed and an idle wait does not spin.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits by pumping instead of blocking, so callbacks of the main loop can still run and finish the
// operation. An empty result means the default 60 seconds passed; the operation's own failure is
// inside T. That is why callers check two levels, as in `value && *value`.
template<typename T>
std::optional<T> await(Async<T>& pending)
{
    if (!pump_until([&] { return pending.status() != velmora::base::OneShotStatus::Pending; }))
        return std::nullopt;
    return pending.take();
}

// Records what a view reports so that tests can poll for it from `pump_until`. The lists are
// guarded by the mutex and only ever grow, so a condition such as `has_message` stays true once it
// has become true.
struct Delegate final : WebViewDelegate {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<NavigationEvent> events;
    std::atomic<int> terminated { 0 };
    std::atomic<NativeWebViewId> terminated_id { 0 };
    std::function<void(std::string const&)> on_message;

    void on_navigation_event(NavigationEvent const& e) override
    {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    void on_web_content_process_terminated(NativeWebViewId id, bool) override
    {
        // The id is stored before the count rises, so a test that has seen `terminated` above zero
        // reads the id that belongs to it.
        terminated_id = id;
        ++terminated;
    }
    void handle_post_message(IncomingWebMessage message) override
    {
        if (on_message)
            on_message(message.body);
        std::lock_guard lock(mutex);
        messages.push_back(message.body);
    }
    std::vector<std::pair<velmora::log::LogLevel, std::string>> lines;
    void log(velmora::log::LogLevel level, std::string const& line) override
    {
        std::lock_guard lock(mutex);
        lines.emplace_back(level, line);
    }
    // The first page line at `level` that holds `text`.
    std::optional<std::string> logged(velmora::log::LogLevel level, std::string const& text)
    {
        // The line is returned as a copy: the list may grow and move its elements as soon as the
        // lock is released.
        std::lock_guard lock(mutex);
        for (auto const& [at, line] : lines)
            if (at == level && line.find(text) != std::string::npos)
                return line;
        return std::nullopt;
    }

    bool has_message(std::string const& text)
    {
        std::lock_guard lock(mutex);
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    // Holds from the first finished load onward and is never reset, so it can only be used to wait
    // for a view's first page. A later navigation needs another sign, such as the address the view
    // shows.
    bool finished_loading()
    {
        std::lock_guard lock(mutex);
        return std::any_of(events.begin(), events.end(), [](auto const& e) { return e.kind == NavigationEvent::Kind::Finished; });
    }
};

// The browser profile of this process, set up before its first view.
std::filesystem::path& profile_folder()
{
    // Empty until `main` assigns it through the returned reference, which happens before any test
    // runs.
    static std::filesystem::path folder;
    return folder;
}

// Reads the file raw and whole. A file that cannot be opened gives an empty string, so a caller
// may poll for content in a file that does not exist yet.
std::string file_bytes(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

// Answers each request with the same page, whatever its address, so `index.html` and `next.html`
// are both served by it. The page is captured by value because the handler is called long after
// the caller's string is gone.
ContextualSchemeHandler serve(std::string html)
{
    return [html](SchemeRequest const&, SchemeRequestContext const&) -> SchemeOutcome {
        WebResourceResponse response;
        response.headers = { { "Content-Type", "text/html" } };
        response.body = BytesBody { html };
        return response;
    };
}

class GuiWebView : public ::testing::Test {
protected:
    // Closes the view under its tag, drops the fixture's own reference and only then destroys the
    // window around the widget. Both checks are needed because a test may fail before either was
    // made, or may make a view without a window.
    void TearDown() override
    {
        if (webview)
            destroy_webview_if_matches(webview->tag(), webview);
        webview.reset();
        if (window)
            gtk_widget_destroy(window);
        // The condition never holds, so this simply turns the loop for 50 ms and ignores the false
        // it returns. Work queued by the closing gets a chance to run before the next test starts.
        pump_until([] { return false; }, 50ms);
    }

    void create(std::string const& tag, std::string const& html, int width = 320, int height = 240)
    {
        create_with(tag, serve(html), width, height);
    }
    // Makes the view, puts its widget in a shown window, loads the first page and returns once
    // that page has finished. A test that must act before the page has loaded cannot use this and
    // creates its session itself.
    void create_with(std::string const& tag, ContextualSchemeHandler handler, int width = 320, int height = 240)
    {
        delegate = std::make_shared<Delegate>();
        auto options = WebViewCreateOptions {}.delegate(delegate).on_contextual_scheme("ny", std::move(handler));
        // The options are consumed when the session is created, so `navigation` has to be set
        // before this call; setting it later changes nothing. An empty handler is not passed on at
        // all.
        if (navigation)
            options = std::move(options).on_navigation(navigation);
        auto session = create_webview_session(tag, std::move(options));
        auto result = session.result();
        // The session is expected to have its result at once, without the loop turning. The outer
        // level tells whether there is an answer and the inner one whether it is a view or an
        // error.
        ASSERT_TRUE(result && *result) << (result ? result->error().display() : "pending");
        webview = **result;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(gtk::native_widget(webview->platform())));
        gtk_widget_show_all(window);
        ASSERT_TRUE(webview->load_url("ny://nyapp/app/index.html"));
        ASSERT_TRUE(pump_until([&] { return delegate->finished_loading(); })) << "page did not load";
    }

    std::shared_ptr<Delegate> delegate;
    std::shared_ptr<WebView> webview;
    GtkWidget* window = nullptr;
    // The view's navigation handler, where a test sets one before it creates the view.
    NavigationHandler navigation;
};

}

TEST_F(GuiWebView, APageFromACustomSchemePostsAndGetsAnEvaluationBack)
{
    std::atomic<bool> answered { false };
    std::string answer;
    std::shared_ptr<WebView>* self = &webview;
    auto html = "<html><body><script>window.webkit.messageHandlers.Velmora.postMessage('hello');</script></body></html>";
    create("gui:/pages/post#1", html);
    // The message may already be there; answer from a worker thread as a page owner does.
    ASSERT_TRUE(pump_until([&] { return delegate->has_message("hello"); }));
    // The worker may block in `wait_for` because the main thread keeps pumping below. The same
    // blocking wait on the main thread would stop the loop from turning for its whole length.
    std::thread([&, self] {
        auto pending = (*self)->eval_js("const r = (window.__reply = 'pong'); return r");
        if (pending.wait_for(10s) == velmora::base::OneShotStatus::Ready) {
            auto value = *pending.take();
            answer = value ? value->dump() : value.error().display();
        }
        // Set last: `answer` is a plain string with no lock, and the main thread reads it only
        // after it has seen this atomic store. On a timeout `answer` stays empty and the
        // comparison below fails.
        answered = true;
    }).detach();
    ASSERT_TRUE(pump_until([&] { return answered.load(); }));
    // The value is compared as dumped JSON, so the string pong carries its quotes.
    EXPECT_EQ(answer, "\"pong\"");
    // A bare expression is accepted as well as statements with a `return`, as used above. Reading
    // `window.__reply` here shows that both evaluations ran in the same page and that its globals
    // last between them.
    auto check = webview->eval_js("document.documentElement.getAttribute('data-ny-platform') + ':' + window.__reply");
    auto value = await(check);
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(**value, "macos:pong");
}

TEST_F(GuiWebView, AThrownErrorReachesTheCallerWithItsMessage)
{
    create("gui:/pages/throw#1", "<html><body>page</body></html>");
    auto throwing = webview->eval_js("(() => { throw new TypeError('no way'); })()");
    auto thrown = await(throwing);
    ASSERT_TRUE(thrown);
    ASSERT_FALSE(*thrown);
    // Only the start is compared, because more text may follow the message of a thrown Error.
    EXPECT_TRUE(thrown->error().display().starts_with("JavaScript error: TypeError: no way")) << thrown->error().display();
    // A rejected promise counts as a failure of the evaluation, just like a throw. The reason here
    // is a plain string and no Error object, so the whole text is known and is compared exactly.
    auto rejecting = webview->eval_js("Promise.reject('plain text')");
    auto rejected = await(rejecting);
    ASSERT_TRUE(rejected);
    ASSERT_FALSE(*rejected);
    EXPECT_EQ(rejected->error().display(), "JavaScript error: plain text");
}

// What a page throws and never catches reaches the log the way its console lines do, with the
// document's address and line.
using GuiWebViewDeathTest = GuiWebView;

// A script for the current document is evaluated on the main thread, where the document's
// generation is known; a call from another thread is a fault found at the call.
TEST_F(GuiWebViewDeathTest, AScriptForTheDocumentFromAnotherThreadEndsTheProcess)
{
    // In this style the child process runs the test binary again from its start, up to the
    // statement that should die. It therefore makes a view of its own, instead of being forked
    // from a process whose threads are already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    create("gui:/pages/affinity#1", "<p>affinity</p>");
    auto& platform = webview->platform();
    // The thread is started inside the statement, so only the child makes the faulty call. The
    // pattern is matched against what the child wrote to stderr before it ended.
    EXPECT_DEATH(std::thread([&] { platform.evaluate_in_document("1"); }).join(),
        "GtkPlatformWebView::evaluate_in_document.*called on thread .*not on the thread it belongs to");
}

TEST_F(GuiWebView, APagesUncaughtErrorsAreLoggedLikeItsConsoleLines)
{
    auto html = "<html><body><script>console.log('page said');</script>\n"
                "<script>\nnull.field;\n</script>\n"
                "<script>Promise.reject(new RangeError('nobody caught this'));</script></body></html>";
    create("gui:/pages/uncaught#1", html);
    using velmora::log::LogLevel;
    ASSERT_TRUE(pump_until([&] { return delegate->logged(LogLevel::Info, "page said").has_value(); }));
    ASSERT_TRUE(pump_until([&] { return delegate->logged(LogLevel::Error, "TypeError").has_value(); }));
    auto const thrown = *delegate->logged(LogLevel::Error, "TypeError");
    EXPECT_TRUE(thrown.starts_with("Uncaught TypeError: ")) << thrown;
    EXPECT_NE(thrown.find("ny://nyapp/app/index.html:3"), std::string::npos) << thrown;
    ASSERT_TRUE(pump_until([&] { return delegate->logged(LogLevel::Error, "nobody caught this").has_value(); }));
    auto const rejected = *delegate->logged(LogLevel::Error, "nobody caught this");
    // The prefix stops after the line number and its colon, which leaves the column free.
    EXPECT_TRUE(rejected.starts_with("Unhandled rejection: RangeError: nobody caught this (ny://nyapp/app/index.html:5:")) << rejected;
}

TEST_F(GuiWebView, AStreamedSchemeResponseReachesFetchBody)
{
    // The page collects the decoded text over all reads, so a frame split between two chunks is
    // still found. The fixture registers a handler only for `ny`, so the test itself serves
    // nothing for this stream.
    auto html = R"(<html><body><script>
      fetch('ny-apple://bridge/downstream?from=0&doc=d1').then(async (r) => {
        const reader = r.body.getReader(); const dec = new TextDecoder(); let text = '';
        window.webkit.messageHandlers.Velmora.postMessage('opened ' + r.status);
        for (;;) { const { value, done } = await reader.read(); if (done) break; text += dec.decode(value);
          if (text.includes('"m":{"x":1}')) { window.webkit.messageHandlers.Velmora.postMessage('frame'); } }
      }).catch(e => window.webkit.messageHandlers.Velmora.postMessage('error ' + e));
    </script></body></html>)";
    create("gui:/pages/stream#1", html);
    // The message is posted only after the page has reported its answer open, so the frame has to
    // arrive through a body that is already being read.
    ASSERT_TRUE(pump_until([&] { return delegate->has_message("opened 200"); }));
    ASSERT_TRUE(webview->post_message(R"({"x":1})"));
    EXPECT_TRUE(pump_until([&] { return delegate->has_message("frame"); }));
}

// A page's requests to a scheme of ours reach its handler with their headers and body whole
// within their bounds; past either bound a request is refused as a server refuses it, before the
// handler sees it.
TEST_F(GuiWebView, ASchemeRequestPastItsHeaderOrBodyBoundIsRefusedBeforeItsHandler)
{
    // The literal is cut so that the real bounds are written into the page. The value of `X-Big`
    // alone is as long as the header bound, so its name takes the request past it; the last body
    // is one byte over its own bound. The first request stays within both.
    auto const html = R"(<html><body><script>
      (async () => {
        const asked = [[{'X-Small': 's'}, 'small'], [{'X-Big': 'h'.repeat()" + std::to_string(gtk::SCHEME_HEADERS_KEPT) + R"()}, 'x'],
          [{}, 'b'.repeat()" + std::to_string(gtk::SCHEME_BODY_KEPT + 1) + R"()]];
        const statuses = [];
        for (const [headers, body] of asked) {
          try { statuses.push((await fetch('ny://nyapp/app/echo', { method: 'POST', headers, body })).status); }
          catch (e) { statuses.push('error ' + e); }
        }
        window.webkit.messageHandlers.Velmora.postMessage('statuses ' + statuses.join(','));
      })();
    </script></body></html>)";
    std::vector<SchemeRequest> echoed;
    auto page = serve(html);
    create_with("gui:/pages/bounds#1", [&](SchemeRequest const& request, SchemeRequestContext const& context) -> SchemeOutcome {
        // The page itself comes through the same handler, so it is passed on here and left out of
        // `echoed`. Only requests to `/echo` are recorded, which makes the count below a count of
        // echo requests that got through.
        if (!request.uri.ends_with("/echo"))
            return page(request, context);
        echoed.push_back(request);
        WebResourceResponse response;
        response.headers = { { "Content-Type", "text/plain" } };
        response.body = BytesBody { "echoed" };
        return response;
    });
    // The page awaits each request before it sends the next, so the statuses stand in the order
    // asked: the small one passes, the header one gets 431 and the body one 413.
    ASSERT_TRUE(pump_until([&] { return delegate->has_message("statuses 200,431,413"); }));
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0].method, "POST");
    // Looked up by a lower-case name, although the page wrote `X-Small`.
    EXPECT_EQ(echoed[0].header("x-small").value_or(""), "s");
    EXPECT_EQ(echoed[0].body, "small");
}

// A page that reads the downstream stream as the bridge runtime does, reconnecting from the
// last frame whenever an answer ends, gets frames posted from another thread while it is
// connected, whole and in order, however the answers happen to be cut.
TEST_F(GuiWebView, DownstreamFramesPostedFromAThreadReachAReconnectingPageInOrder)
{
    // `last` holds the highest `nyff` taken so far. It is sent as `from` on each reconnect, and a
    // frame not above it is skipped, so one sent twice is counted once. Frames end at a newline
    // and empty lines are ignored. The totals are posted only when an answer ends with at least 20
    // frames seen; until then each end leads to a new connection.
    auto html = R"(<html><body><script>
      const post = (m) => window.webkit.messageHandlers.Velmora.postMessage(m);
      let last = 0, seen = [], answers = 0;
      function connect() {
        fetch('ny-apple://bridge/downstream?from=' + last + '&doc=d1').then(async (r) => {
          const reader = r.body.getReader(); const dec = new TextDecoder(); let buffer = '';
          if (answers++ === 0) post('opened');
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            buffer += dec.decode(value, { stream: true });
            let end;
            while ((end = buffer.indexOf('\n')) >= 0) {
              const line = buffer.slice(0, end); buffer = buffer.slice(end + 1);
              if (line === '') continue;
              const m = JSON.parse(line);
              if (m.nyff > last) { last = m.nyff; seen.push(m.m.i); }
            }
          }
          if (buffer !== '') post('cut inside a line');
          if (seen.length >= 20) post('frames ' + seen.join(','));
          else connect();
        }).catch(e => post('error ' + e));
      }
      connect();
    </script></body></html>)";
    create("gui:/pages/downstream#1", html);
    ASSERT_TRUE(pump_until([&] { return delegate->has_message("opened"); }));
    std::thread poster([&] {
        for (int i = 1; i <= 20; ++i) {
            EXPECT_TRUE(webview->post_message("{\"i\":" + std::to_string(i) + "}"));
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 5 == 0 ? 15 : 1)); // some answers end between
        }
    });
    // Builds "frames 1,2,3" and so on up to 20. A lost, repeated or misplaced frame gives another
    // string, so this one comparison covers both completeness and order.
    std::string expected = "frames 1";
    for (int i = 2; i <= 20; ++i)
        expected += "," + std::to_string(i);
    // Kept in a variable and checked after the join. A fatal check here could leave the test while
    // the thread is still joinable, and destroying a joinable `std::thread` ends the process.
    bool const arrived = pump_until([&] { return delegate->has_message(expected); });
    poster.join();
    EXPECT_TRUE(arrived);
    EXPECT_FALSE(delegate->has_message("cut inside a line"));
}

// A browser tab's dialog is named by the last word its document's world sent before it. The
// engine may hand the dialog over first (while the main thread waits on the page's process), and
// a word read earlier may be one no dialog followed: an embedded page's first empty document
// says it is left as the frame's address loads. The dialog is named once the loop turned.
TEST_F(GuiWebView, ADialogNamesTheDocumentWhoseWordItCameBeforeOrAfter)
{
    create("gui:/pages/speaker#1", "<p>speaker</p>");
    auto* view = WEBKIT_WEB_VIEW(gtk::native_widget(webview->platform()));
    std::optional<std::string> named;
    // `before` are words noted ahead of the dialog and `after` those noted once it was handed over
    // but before the loop turned. `leave` is the dialog's kind. A word has three lines: its kind,
    // 1 for the top document or 0 for an embedded one, and the host.
    struct Case {
        char const* what;
        std::vector<char const*> before;
        bool leave;
        std::vector<char const*> after;
        char const* expected;
    };
    // An ask dialog with the word "ask, 0, ads.test:8080" is named "An embedded page on
    // ads.test:8080 says". Without a word of its own kind it becomes "An embedded page says", with
    // no host. The cases share one view, so the last one also shows that the ask word noted in the
    // case before it is not carried over.
    std::vector<Case> const cases {
        { "the top document's word first", { "leave\n1\nbank.test" }, true, {}, "http://bank.test" },
        { "an embedded page's word first", { "ask\n0\nads.test:8080" }, false, {}, "An embedded page on ads.test:8080 says" },
        { "the top document's word after", {}, true, { "leave\n1\nbank.test" }, "http://bank.test" },
        { "an embedded page's word after", {}, false, { "ask\n0\nads.test" }, "An embedded page on ads.test says" },
        { "an earlier word of the other kind", { "ask\n0\nads.test" }, true, { "leave\n1\nbank.test" }, "http://bank.test" },
        { "a later word of the other kind, then its own", {}, true, { "ask\n0\nads.test", "leave\n1\nbank.test" }, "http://bank.test" },
        // A frame's empty document that was left without a question, then the top's word.
        { "an earlier leave word no dialog followed", { "leave\n0\n" }, true, { "leave\n1\nbank.test" }, "http://bank.test" },
        { "a leave word no dialog followed, still queued", {}, true, { "leave\n0\n", "leave\n1\nbank.test" }, "http://bank.test" },
        { "a word of the other kind only", { "ask\n0\nads.test" }, true, {}, "An embedded page says" },
        { "no word at all", {}, false, {}, "An embedded page says" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto const* word : c.before)
            gtk::note_dialog_speaker(view, word);
        named.reset();
        // The callback must not run inside this call. The words in `after` are noted next, still
        // without a turn of the loop, and the naming has to take them into account.
        gtk::name_dialog_speaker(view, c.leave, "http://bank.test", [&](std::string site) { named = std::move(site); });
        EXPECT_FALSE(named) << "named before the words queued ahead of it could come";
        for (auto const* word : c.after)
            gtk::note_dialog_speaker(view, word);
        ASSERT_TRUE(pump_until([&] { return named.has_value(); }));
        EXPECT_EQ(*named, c.expected);
    }
}

// A page at an address longer than what is kept of one has its navigations' addresses read off
// the main thread, its decisions waiting meanwhile: each is still checked, in the order the page
// asked, a refused one goes nowhere and an allowed one goes on.
TEST_F(GuiWebView, APageAtALongAddressHasEachNavigationCheckedInTheOrderAsked)
{
    std::vector<std::string> asked;
    // Returning true refuses the navigation. Addresses without "refused" in them go on.
    navigation = [&](NavigationRequest const& request) {
        asked.push_back(request.url);
        return request.url.find("refused") != std::string::npos;
    };
    create("gui:/pages/long#1", "<p>long</p>");
    auto* view = WEBKIT_WEB_VIEW(gtk::native_widget(webview->platform()));
    std::string const page = "ny://nyapp/app/index.html#";
    // Long enough to take any address built with it past `ADDRESS_KEPT`, which `shown_is` verifies
    // against the address the view really shows.
    std::string const tail(40000, 'z');
    auto const shown_is = [&](std::string const& start) {
        char const* shown = webkit_web_view_get_uri(view);
        return shown && std::string_view(shown).starts_with(start) && std::strlen(shown) > WebValue::ADDRESS_KEPT;
    };
    // The engine carries out a move within the document before it asks about it: the view may
    // show where a move went before its check comes, which is waited for on its own.
    auto const checked = [&](std::string const& start) { return !asked.empty() && asked.back().starts_with(start); };
    // This first move only brings the page to a long address. What was asked up to then, the first
    // load included, is cleared below so that the next counts start from zero.
    ASSERT_TRUE(webview->exec_js("location.hash = 'a" + tail + "'"));
    ASSERT_TRUE(pump_until([&] { return shown_is(page + "a") && checked(page + "a"); }));
    asked.clear();
    // Both moves are made in one script, so the second is asked for right behind the first. The
    // handler must still see b before c.
    ASSERT_TRUE(webview->exec_js("location.hash = 'b" + tail + "'; location.hash = 'c" + tail + "'"));
    ASSERT_TRUE(pump_until([&] { return shown_is(page + "c") && checked(page + "c"); }));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].starts_with(page + "bzzz")) << asked[0].substr(0, 40);
    EXPECT_TRUE(asked[1].starts_with(page + "czzz")) << asked[1].substr(0, 40);
    // The handler is given the address cut to exactly `ADDRESS_KEPT`, while the view goes on
    // showing the longer one.
    EXPECT_EQ(asked[1].size(), WebValue::ADDRESS_KEPT) << "the address is given as kept";

    ASSERT_TRUE(webview->exec_js("location.href = 'ny://nyapp/app/refused.html#" + tail + "'"));
    // The third entry follows b and c, which were not cleared.
    ASSERT_TRUE(pump_until([&] { return asked.size() == 3; }));
    EXPECT_TRUE(asked[2].starts_with("ny://nyapp/app/refused.html#zzz"));
    // Asked after the refusal, the page answers from where it was.
    auto where = webview->eval_js("location.href.slice(0, 40) + ' ' + document.body.textContent");
    auto answer = await(where);
    ASSERT_TRUE(answer && *answer);
    // `page` is 26 characters long, so with the "c" there is room for 40 - 26 - 1 = 13 z's in the
    // 40 characters the script returns. The text after the space is the old page's body, which
    // shows that the refused navigation replaced nothing.
    EXPECT_EQ(**answer, (page + "c").append(40 - page.size() - 1, 'z') + " long");

    ASSERT_TRUE(webview->exec_js("location.href = 'ny://nyapp/app/next.html'"));
    // `finished_loading` has held since the first page, so the shown address is what tells that
    // this navigation went through.
    ASSERT_TRUE(pump_until([&] {
        char const* shown = webkit_web_view_get_uri(view);
        return shown && std::string_view(shown) == "ny://nyapp/app/next.html";
    }));
    EXPECT_EQ(asked.back(), "ny://nyapp/app/next.html");
}

TEST_F(GuiWebView, CookiesAreSetAndListed)
{
    create("gui:/pages/cookies#1", "<p>cookies</p>");
    // Neither an expiry nor a domain is given. The cookie is therefore expected back as a session
    // cookie, bound to the host of its address.
    auto set = webview->set_cookie({ .url = "https://example.com/", .name = "token", .value = "abc def" });
    auto done = await(set);
    ASSERT_TRUE(done);
    ASSERT_TRUE(*done) << done->error().display();
    auto listed = webview->list_cookies();
    auto cookies = await(listed);
    ASSERT_TRUE(cookies && *cookies);
    // Exactly one cookie is expected, so the store this view uses must hold none from elsewhere
    // when the test begins.
    ASSERT_EQ((*cookies)->size(), 1u);
    auto const& cookie = (*cookies)->front();
    EXPECT_EQ(cookie.name, "token");
    EXPECT_EQ(cookie.value, "abc def");
    EXPECT_EQ(cookie.domain, "example.com");
    EXPECT_TRUE(cookie.host_only);
    EXPECT_TRUE(cookie.session);
    auto cleared = webview->clear_cookies();
    ASSERT_TRUE(await(cleared));
    auto again = webview->list_cookies();
    EXPECT_TRUE((*await(again))->empty());
}

// A browser view's lasting cookie goes to the profile's cookie file, which a private browser
// view's never reaches: that one stays in the private view's own store, in memory, and neither
// view lists the other's.
TEST(GuiBrowserProfile, APrivateViewKeepsItsCookiesOutOfTheProfile)
{
    // A fatal gtest check cannot be used in a function that returns a value, so a failure is
    // recorded here and null is returned for the caller's check.
    auto make = [](std::string const& tag, WebViewDataMode mode) -> std::shared_ptr<WebView> {
        WebViewCreateOptions options;
        options.profile = SecurityProfile::BrowserRelaxed;
        options.data_mode = mode;
        auto result = create_webview_session(tag, std::move(options)).result();
        EXPECT_TRUE(result && *result) << (result ? result->error().display() : "pending");
        return result && *result ? **result : nullptr;
    };
    auto profile_view = make("gui:/tabs/profile#1", WebViewDataMode::ProfileDefault);
    auto private_view = make("gui:/tabs/private#1", WebViewDataMode::Ephemeral);
    ASSERT_TRUE(profile_view && private_view);
    // An expiry in the future makes the cookies lasting ones. A session cookie would not be
    // written to the cookie file, and the search for it below would wait in vain.
    auto const tomorrow = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch() + 24h).count();
    for (auto [view, name] : { std::pair { profile_view, "profile-cookie" }, std::pair { private_view, "private-cookie" } }) {
        SCOPED_TRACE(name);
        auto set = view->set_cookie({ .url = "https://example.com/", .name = name, .value = "1", .expires_unix_ms = tomorrow });
        auto done = await(set);
        ASSERT_TRUE(done);
        ASSERT_TRUE(*done) << done->error().display();
    }
    // Both cookies are set before either view is listed, so a shared store would show up as two
    // cookies in a list.
    for (auto [view, name] : { std::pair { profile_view, "profile-cookie" }, std::pair { private_view, "private-cookie" } }) {
        SCOPED_TRACE(name);
        auto listed = view->list_cookies();
        auto cookies = await(listed);
        ASSERT_TRUE(cookies && *cookies);
        ASSERT_EQ((*cookies)->size(), 1u);
        EXPECT_EQ((*cookies)->front().name, name);
    }
    auto const cookie_file = profile_folder() / "data" / "cookies.sqlite";
    // The completed `set_cookie` does not mean that the file has been written, so the file is
    // polled. The search is for the cookie's name in the raw bytes, without opening the database.
    EXPECT_TRUE(pump_until([&] { return file_bytes(cookie_file).find("profile-cookie") != std::string::npos; }, 60s))
        << "no lasting cookie in " << cookie_file;
    // Goes through the whole profile, data and cache alike, and not just the cookie file: the
    // private cookie's name may be in no regular file there.
    for (auto const& entry : std::filesystem::recursive_directory_iterator(profile_folder())) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(file_bytes(entry.path()).find("private-cookie"), std::string::npos) << entry.path();
    }
    // This test does not use the fixture, so nothing else closes its views. The turns of the loop
    // afterwards serve the same purpose as those in `TearDown`.
    for (auto const& view : { profile_view, private_view })
        destroy_webview_if_matches(view->tag(), view);
    pump_until([] { return false; }, 50ms);
}

TEST_F(GuiWebView, ASnapshotIsAPngOfTheViewSize)
{
    create("gui:/pages/shot#1", "<body style='background:#2f6bff'></body>", 300, 200);
    auto shot = webview->take_screenshot();
    auto png = await(shot);
    ASSERT_TRUE(png);
    ASSERT_TRUE(*png) << png->error().display();
    std::string bytes = **png;
    std::size_t offset = 0;
    // Cairo hands its read callback a single pointer, so the bytes and the read position travel
    // together in this struct.
    struct Reader {
        std::string const* bytes;
        std::size_t* offset;
    } reader { &bytes, &offset };
    // The lambda captures nothing, which is what lets it be passed as a C function pointer. A read
    // past the end is refused, so a PNG cut short yields a surface with an error status, which the
    // check below finds.
    auto* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
            auto* r = static_cast<Reader*>(closure);
            if (*r->offset + length > r->bytes->size())
                return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + *r->offset, length);
            *r->offset += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    auto* widget = GTK_WIDGET(gtk::native_widget(webview->platform()));
    // Compared with the size the widget was really given. The 300 by 200 passed to `create` is
    // only the window's default size.
    EXPECT_EQ(cairo_image_surface_get_width(surface), gtk_widget_get_allocated_width(widget));
    EXPECT_EQ(cairo_image_surface_get_height(surface), gtk_widget_get_allocated_height(widget));
    cairo_surface_destroy(surface);
}

// Views closed while their first page was still loading, with scripts sent to them, are freed
// whole; a script sent before the first page committed still runs, in that page.
TEST_F(GuiWebView, ScriptsSentBeforeTheFirstPageCommittedKeepNoClosedView)
{
    constexpr int VIEWS = 3;
    int freed = 0;
    for (int index = 0; index < VIEWS; ++index) {
        auto tag = "gui:/pages/closed-early#" + std::to_string(index);
        auto session = create_webview_session(
            tag, WebViewCreateOptions {}.on_contextual_scheme("ny", serve("<p>late</p>")));
        auto result = session.result();
        ASSERT_TRUE(result && *result);
        auto view = **result;
        auto* native = G_OBJECT(gtk::native_widget(view->platform()));
        // The destroy function of the attached data runs when the object is finalised, so `freed`
        // counts native views that are really gone and not merely closed.
        g_object_set_data_full(native, "freed", &freed, [](gpointer count) { ++*static_cast<int*>(count); });
        ASSERT_TRUE(view->load_url("ny://nyapp/app/index.html"));
        // Both scripts are sent and the view closed without a turn of the main loop in between, so
        // they are still waiting when it goes. A reference to the view held by such a waiting
        // script would keep `freed` below 3.
        ASSERT_TRUE(view->exec_js("window.sent = true;"));
        auto answer = view->eval_js("return 1");
        destroy_webview_if_matches(tag, view);
        view.reset();
    }
    EXPECT_TRUE(pump_until([&] { return freed == VIEWS; }, 10s)) << freed << " of " << VIEWS << " views freed";

    delegate = std::make_shared<Delegate>();
    auto session = create_webview_session("gui:/pages/early-script#1",
        WebViewCreateOptions {}.delegate(delegate).on_contextual_scheme("ny", serve("<title>committed</title>")));
    auto result = session.result();
    ASSERT_TRUE(result && *result);
    webview = **result;
    ASSERT_TRUE(webview->load_url("ny://nyapp/app/index.html"));
    // Sent right after the load is asked for, which is why this view is not made with `create`.
    // The title "committed" can only come from the loaded page, not from the empty document before
    // it.
    auto title = webview->eval_js("return document.title");
    auto answered = await(title);
    ASSERT_TRUE(answered && *answered);
    EXPECT_EQ(**answered, "committed");
}

// Every widget the engine parents to a view while making it goes with the view: its key-binding
// text view stayed behind, parented to a finalised view, at every view closed.
TEST_F(GuiWebView, AViewClosedLeavesNoWidgetTheEngineParentedToIt)
{
    // `children` holds plain pointers without references, since a reference would keep alive the
    // very widgets whose release is being watched. Once a pointer is in `gone` it serves only as a
    // key and must not be followed.
    struct Watch {
        std::vector<GObject*> children;
        std::set<GObject*> gone;
        static void went(gpointer data, GObject* child) { static_cast<Watch*>(data)->gone.insert(child); }
    } watch;
    guint const parent_set = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
    // An emission hook sees this signal from each widget of the process, including ones the engine
    // makes privately. It stays installed as long as it returns TRUE, so the early exits return
    // TRUE as well.
    gulong const hook = g_signal_add_emission_hook(parent_set, 0,
        [](GSignalInvocationHint*, guint, GValue const* values, gpointer data) -> gboolean {
            auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
            // The signal is also sent when a widget loses its parent. The parent is then null, the
            // type check fails and the widget is passed over.
            if (!WEBKIT_IS_WEB_VIEW(gtk_widget_get_parent(widget)))
                return TRUE;
            auto* watch = static_cast<Watch*>(data);
            // A widget the engine parents to a view again is watched once.
            if (std::ranges::find(watch->children, G_OBJECT(widget)) != watch->children.end())
                return TRUE;
            watch->children.push_back(G_OBJECT(widget));
            g_object_weak_ref(G_OBJECT(widget), Watch::went, watch);
            return TRUE;
        },
        &watch, nullptr);
    constexpr int VIEWS = 3;
    for (int index = 0; index < VIEWS; ++index) {
        auto tag = "gui:/pages/engine-children#" + std::to_string(index);
        auto session = create_webview_session(tag, WebViewCreateOptions {}.on_contextual_scheme("ny", serve("<p>x</p>")));
        auto result = session.result();
        ASSERT_TRUE(result && *result);
        auto view = **result;
        auto* shown = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(shown), GTK_WIDGET(gtk::native_widget(view->platform())));
        gtk_widget_show_all(shown);
        ASSERT_TRUE(view->load_url("ny://nyapp/app/index.html"));
        auto answer = view->eval_js("return 1");
        ASSERT_TRUE(await(answer));
        destroy_webview_if_matches(tag, view);
        view.reset();
        gtk_widget_destroy(shown);
    }
    // Removed before the wait, as only widgets of the views made above are to be counted. The
    // check that follows keeps the test from passing because nothing was watched.
    g_signal_remove_emission_hook(parent_set, hook);
    ASSERT_FALSE(watch.children.empty()) << "the engine parented nothing to its views";
    EXPECT_TRUE(pump_until([&] { return watch.gone.size() == watch.children.size(); }, 60s))
        << watch.gone.size() << " of " << watch.children.size() << " widgets parented to the views were released";
    // A widget that is still alive would call back into `watch` after this function has returned,
    // so its weak reference is taken off. Widgets already gone have none left and may not be
    // touched.
    for (auto* child : watch.children)
        if (!watch.gone.contains(child))
            g_object_weak_unref(child, Watch::went, &watch);
}

TEST_F(GuiWebView, AKilledRendererIsReported)
{
    create("gui:/pages/kill#1", "<p>alive</p>");
    // Ends the page's web process for real, so the report has to come through the engine's own
    // signal and the backend.
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(gtk::native_widget(webview->platform())));
    ASSERT_TRUE(pump_until([&] { return delegate->terminated.load() > 0; }));
    EXPECT_EQ(delegate->terminated_id.load(), webview->native_id());
}

TEST_F(GuiWebView, TheDefaultStoreIsClearedAndCounted)
{
    create("gui:/pages/store#1", "<p>store</p>");
    auto cleared = data_store::clear_all_site_data(std::nullopt);
    auto done = await(cleared);
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done) << done->error().display();
    auto usage = data_store::site_data_usage();
    auto counted = await(usage);
    ASSERT_TRUE(counted && *counted) << (counted ? counted->error().display() : "pending");
    // Holds because the clearing above was awaited first. For the cached sites below only an
    // answer is required, and their number is left open.
    EXPECT_EQ((*counted)->cookies, 0u);
    auto caches = data_store::cache_site_count();
    auto count = await(caches);
    ASSERT_TRUE(count && *count);
}

TEST_F(GuiWebView, TrustedInputTypesAndPressesIntoAPageInAWindow)
{
    create("gui:/pages/input#1",
        "<input id='t' value=''><script>window.keys = [];"
        "document.getElementById('t').addEventListener('keydown', e => window.keys.push(e.key));</script>");
    auto typed = webview->type_text("#t", std::nullopt, "hi", false);
    auto typed_result = await(typed);
    ASSERT_TRUE(typed_result);
    ASSERT_TRUE(*typed_result) << typed_result->error().display();
    auto pressed = webview->press("Enter", std::string("#t"), std::nullopt);
    auto pressed_result = await(pressed);
    ASSERT_TRUE(pressed_result);
    ASSERT_TRUE(*pressed_result) << pressed_result->error().display();
    auto value = webview->eval_js("document.getElementById('t').value + '|' + window.keys.join(',')");
    auto text = await(value);
    ASSERT_TRUE(text && *text);
    // The keydown listener recorded Enter alone: typing put "hi" in the field without a keydown
    // the page could see, while the press sent one. The typing is awaited before the press, so the
    // two cannot overlap.
    EXPECT_EQ(**text, "hi|Enter");
}

// A guarded key press or scroll reaches the page only when its guard holds of the document the
// view shows as the input is sent; one it refuses sends nothing and says so.
TEST_F(GuiWebView, AGuardedKeyOrScrollReachesThePageOnlyWhenItsGuardHolds)
{
    create("gui:/pages/guarded#1",
        "<div style='height:4000px'></div><script>window.seen = [];"
        "addEventListener('keydown', e => seen.push(e.key)); addEventListener('scroll', () => seen.push('scroll'), { once: true });"
        "</script>");
    // Asked on the main thread, read here once the input has answered.
    std::vector<std::optional<std::string>> shown;
    // `holds` is copied into the guard, which is called after this factory has returned. `shown`
    // is taken by reference, so that all the guards write to one list.
    auto const guard = [&shown](bool holds) {
        return InputGuard([&shown, holds](ShownDocument const& document) {
            shown.push_back(document.url);
            return holds;
        });
    };
    // Pumps the loop itself through `await`. Used as a condition of `pump_until` below, it runs
    // one loop inside the other.
    auto const seen = [&] {
        auto value = webview->eval_js("seen.join(',')");
        auto text = await(value);
        return text && *text ? **text : "no answer";
    };
    // The refused round comes first because the page's list is never cleared: it has to be still
    // empty then, and afterwards holds just what the allowed round added.
    for (bool holds : { false, true }) {
        SCOPED_TRACE(holds);
        auto press = webview->press("a", std::nullopt, std::nullopt, guard(holds));
        auto pressed = await(press);
        ASSERT_TRUE(pressed);
        auto scroll = webview->scroll(0, 300, guard(holds));
        auto scrolled = await(scroll);
        ASSERT_TRUE(scrolled);
        if (holds) {
            EXPECT_TRUE(*pressed) << pressed->error().display();
            EXPECT_TRUE(*scrolled) << scrolled->error().display();
            // Polled, since the page may get its scroll event after the call has answered. The
            // listener is registered with `once`, so a scroll made in several steps still adds a
            // single entry.
            EXPECT_TRUE(pump_until([&] { return seen() == "a,scroll"; })) << seen();
        } else {
            EXPECT_EQ(*pressed, std::unexpected(WebViewInputError::navigation_changed()));
            EXPECT_EQ(*scrolled, std::unexpected(WebViewInputError::navigation_changed()));
            EXPECT_EQ(seen(), "");
        }
    }
    // Two rounds with a press and a scroll each make four guard calls. The refused inputs asked
    // their guard too, and each guard was shown the page's address.
    EXPECT_EQ(shown, std::vector<std::optional<std::string>>(4, "ny://nyapp/app/index.html"));
}

TEST_F(GuiWebView, ADataDocumentGetsItsSchemeSubresourcesFromTheOwnersHandler)
{
    std::mutex mutex;
    std::vector<std::string> requested;
    auto handler = [&](SchemeRequest const& request, SchemeRequestContext const&) -> SchemeOutcome {
        {
            std::lock_guard lock(mutex);
            requested.push_back(request.uri);
        }
        WebResourceResponse response;
        response.headers = { { "Content-Type", "text/javascript" } };
        response.body = BytesBody { "window.webkit.messageHandlers.Velmora.postMessage('script ran');" };
        return response;
    };
    delegate = std::make_shared<Delegate>();
    auto session = create_webview_session("gui:/pages/data#1",
        WebViewCreateOptions {}.delegate(delegate).on_contextual_scheme("ny", handler));
    auto result = session.result();
    ASSERT_TRUE(result && *result) << (result ? result->error().display() : "pending");
    webview = **result;
    // The document comes from the string and the second argument serves as its address. The
    // handler is therefore not asked for the page, and the script is the one request expected in
    // `requested`.
    ASSERT_TRUE(webview->load_data("<html><body><script src=\"ny://assets/runtime.js\"></script></body></html>",
        "ny://nyapp/app/pages/home/index.html"));
    EXPECT_TRUE(pump_until([&] { return delegate->has_message("script ran"); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(requested, std::vector<std::string> { "ny://assets/runtime.js" });
}

// The order of the steps matters. The environment is set before WebKit starts any process, GTK is
// initialised before any widget is made, and the main thread is marked, the profile set up and the
// backend installed before the first view.
int main(int argc, char** argv)
{
    // Only this test process runs WebKit without its sandbox (containers refuse it).
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest discovers them this way) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Unlike `gtk_init`, which ends the program itself when no display can be opened, this returns
    // false and leaves room for the hint.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    velmora::platform::mark_main_thread();
    // The browser's views keep their data in a profile of this run's own, as the application's do.
    velmora::testing::TempDir profile("velmora-webview-profile");
    // `profile` is a local of `main`, so it lasts until all tests have run. Its path is kept here
    // for the test that searches the profile's files.
    profile_folder() = profile.path();
    if (auto set_up = gtk::set_up_browser_profile({ .data = profile / "data", .cache = profile / "cache" }); !set_up) {
        std::fprintf(stderr, "%s\n", set_up.error().message().c_str());
        return 1;
    }
    install_backend(gtk::make_backend());
    return RUN_ALL_TESTS();
}
