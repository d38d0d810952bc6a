#pragma once

// The small, pure rules the browser applies to URLs before it acts on them: the scheme and the
// internal host of a URL, which URLs stand for the start page, the URL a tab is really sent to
// (plain HTTP is upgraded except for local addresses), the form two URLs are compared in while
// automation waits for a page, the guard that keeps internal pages away from callers without
// native authority, and the navigation policy of a tab's web view.

#include <velmora/browser/error.h>

#include <chrono>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::browser {

inline constexpr std::string_view VELMORA_SCHEME = "velmora";
inline constexpr std::string_view START_PAGE_URL = "velmora://newtab";
inline constexpr std::string_view LOAD_ERROR_URL = "velmora://browser/load-error";

// The scheme, lower-cased: the text before the first ':' when it is not empty and holds only
// ASCII letters, digits, '+', '-' and '.'. The text is not trimmed.
std::optional<std::string> extract_url_scheme(std::string_view url);
// The text after the first "://" up to the first '/', '?' or '#', lower-cased; empty without "://".
std::string velmora_url_host(std::string_view url);
// A "velmora" URL whose host is empty or "newtab".
bool is_velmora_startup_url(std::string_view url);
// The trimmed URL, with a leading "http://" (any case) replaced by "https://" unless the host is
// local (localhost, *.localhost, 127.x.x.x, ::1, or, while a development session is active, a
// private or link-local address).
std::string normalize_browser_target_url(std::string_view url);
// The same with the development session's answer given.
std::string normalize_browser_target_url(std::string_view url, bool dev_session);
// Scheme, host (lower case), written port and path (no query or fragment) of an HTTP(S) URL
// after target normalisation; any other text comes back as normalised.
std::string normalize_url_for_wait_compare(std::string_view url);
// Whether the text holds a Unicode White_Space character; bytes of no valid UTF-8 sequence are none.
bool contains_white_space(std::string_view text);
bool scheme_in_list(std::string_view scheme, std::initializer_list<std::string_view> list);
bool scheme_in_list(std::string_view scheme, std::span<std::string_view const> list);
// UnsupportedOperation "velmora:// navigation requires sealed native browser authority" for a
// URL whose scheme is "velmora".
std::expected<void, BrowserError> reject_trusted_control_url(std::string_view url);
// True when the URL, without its trailing '/' characters, is the load-error document (ASCII
// case ignored).
bool is_error_document_url(std::string_view url);

// The parts of an absolute hierarchical URI ("scheme://authority/path?query#fragment").
struct UriParts {
    std::string scheme;
    std::string host; // as written, brackets of an IPv6 literal included
    std::optional<std::string> port;
    std::string path;
};
std::optional<UriParts> parse_absolute_uri(std::string_view text);

// The navigation policy of one tab web view. It keeps the short window of transient user
// activation: a user's click on a web page may still open an external application one
// redirect later.
class NavigationPolicySession {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto ACTIVATION_WINDOW = std::chrono::seconds(10);

    struct Decision {
        enum class Kind : unsigned char { Allow, OpenExternally, Refuse };
        Kind kind = Kind::Allow;
        std::string_view reason; // Refuse: "empty", "whitespace_url", ...
        bool inherited_activation = false;
    };

    Decision decide(std::string_view url, bool user_initiated, bool main_frame, Clock::time_point now);

private:
    std::optional<Clock::time_point> m_deadline;
};

// Why a web page's new window or tab for `url` is refused ("empty", "whitespace_url",
// "missing_scheme", "non_web_new_window"), or none for a web address ("http", "https"). A
// page's file: window ran a downloaded page with the file system's origin, a javascript: one
// opened a tab that answered nothing, and internal pages open only through the browser's own
// paths.
std::optional<std::string_view> new_window_refusal(std::string_view url);

// Why a navigation of a tab, or of a frame in its page, is refused before the navigation policy
// looks at it, or none. The browser's internal pages show the person's history, settings and site data: a web
// page's own navigation there (its links, scripts, `location`) is refused
// ("web_page_internal"); only the person's loads and the browser's own pages (an internal
// document other than the load-error page, which shows a page's address) go there. A server
// redirect goes to web addresses only ("non_web_redirect"), whoever asked for the address that
// redirected: an internal page or a file reached that way is the server's choice.
std::optional<std::string_view> page_navigation_refusal(std::string_view url, bool by_document, bool redirect,
    std::string_view document_url);

// True when the tab catches a URL callback and the URL's scheme is "file".
bool callback_policy_blocks_file_navigation(bool url_callback, std::string_view url);

}
