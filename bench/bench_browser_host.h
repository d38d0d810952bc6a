#pragma once

// Only what a tab showing web pages needs of the browser mini-app, for the benchmarks that open
// real browser tabs.

#include <velmora/browser/document_sessions.h>
#include <velmora/browser/webview.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

// With no fields, one shared instance can serve several tabs, and no call depends on an earlier
// one.
class BenchBrowserHost final : public browser::BrowserTabHost {
public:
    // Each caller gets the same session number, so tabs are not told apart by it.
    std::expected<std::uint64_t, browser::BrowserError> browser_session() override { return 1; }
    std::optional<std::uint64_t> app_session(std::string const&) override { return std::nullopt; }
    void publish_app_event(std::string const&, std::string const&, std::string const&) override { }
    // Both page notices report success without recording anything, so the host adds no bookkeeping
    // to a measured page load.
    std::expected<void, browser::BrowserError> notify_page_started(std::string const&, std::uint64_t) override { return {}; }
    std::expected<void, browser::BrowserError> notify_page_loaded(std::string const&, std::uint64_t) override { return {}; }
    void detach_internal_tab_page(std::string const&) override { }
    std::expected<void, browser::BrowserError> revoke_document(std::string const&, std::uint64_t,
        browser::DocumentMaterial const&) override
    {
        return {};
    }
    void remove_tab_page(std::string const&) override { }
    // Returns success immediately instead of waiting, so no time is spent here.
    std::expected<void, std::string> await_tab_page(std::string const&) override { return {}; }
    std::expected<void, browser::BrowserError> load_internal_document(std::shared_ptr<webview::WebView> const&,
        std::string const&, std::uint64_t, std::uint64_t, std::string const&) override
    {
        // An error, not an empty success, because nothing was loaded into the view and the caller
        // must not take the document for present.
        return std::unexpected(browser::BrowserError::resource_not_found("no internal pages in this benchmark"));
    }
    std::unique_ptr<browser::InboundBridgePort> bridge_port(std::string const&, std::uint64_t) override { return nullptr; }
    std::expected<void, browser::BrowserError> bound_internal_tab_page(std::string const&, std::uint64_t) override
    {
        // Agrees with load_internal_document: that never loads a page, so there is none to be
        // bound.
        return std::unexpected(browser::BrowserError::resource_not_found("not bound"));
    }
    webview::SchemeOutcome serve_browser_resource(webview::SchemeRequest const&) override { return std::nullopt; }
    std::expected<std::string, browser::BrowserError> internal_page_html(std::string const&, std::string const&) override
    {
        return std::string();
    }
    std::string initial_route() override { return "index.html"; }
    // A miss even straight after store_favicon, which discards what it is given.
    std::optional<std::filesystem::path> cached_favicon(std::string const&) override { return std::nullopt; }
    void open_url(std::string const&, browser::OpenUrlTarget) override { }
    void open_aside_surface(std::string const&, std::string const&) override { }
    void start_download(std::string const&, webview::DownloadRequest const&, browser::DownloadEnded) override { }
    bool choose_files(webview::FileChooserRequest const&, std::function<void(webview::FileChooserResult)>) override
    {
        // False with the callback left uncalled: no dialog opens, and no file result comes from
        // here.
        return false;
    }
    void store_favicon(std::string const&, std::string const&) override { }
};

// What a browser tab needs installed before it opens, as the host installs it at start-up: the
// tabs' document sessions, this stand-in for the browser mini-app and the tabs' web views. The
// error when the sessions could not be installed.
inline std::expected<void, std::string> install_bench_browser()
{
    // The sessions come first because this is the step whose failure is reported. On an error the
    // function returns before the next two installs, so neither the host nor the environment has
    // been set by this call.
    if (auto installed = browser::install_browser_document_sessions(
            std::make_shared<browser::BrowserDocumentSessions>(nyapp::NativeControlPlaneAuthority({})));
        !installed)
        return std::unexpected(std::move(installed).error());
    browser::install_browser_tab_host(std::make_shared<BenchBrowserHost>());
    // Unlike the host, the environment is the browser's own class, so tabs get its web views and
    // not a stub's.
    browser::install_browser_tab_environment(std::make_shared<browser::WebViewTabEnvironment>());
    return {};
}

}
