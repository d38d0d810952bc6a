#pragma once

// The HTML document of a mini-app page: the page's own file with a fixed content security
// policy, the bridge configuration published on `window` before the bridge runtime script
// runs, the surface context, the app's global style sheet and, in development, a cache-busting
// query on the page's view script. A page whose file cannot be read gets a small "404"
// document instead. All injection is plain text search; no HTML parser is involved.
//
// Values written into inline scripts are escaped so that no data ("</script>", "<!--") can end
// the script element or start markup.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/host_class.h>
#include <velmora/webview/source_lines.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class PackageHost;

// What the bridge configuration reports about the host.
struct PageEnvironment {
    std::string display_language;
    HostClass host_class = HostClass::Desktop;
    bool dev = false;    // a development session is active
    bool runner = false; // the app runs under the development runner

    // The development flags read from the process (session address, runner variable).
    static PageEnvironment current(std::string display_language, HostClass host_class);
};

// The trusted binding a control document hands to its page once.
struct ControlBinding {
    std::string public_session_id;
    std::string secret;
};

// Answers an app's current surface context as JSON text, or none.
using SurfaceContextSnapshot = std::function<std::optional<std::string>(std::string_view app_id)>;

// Fills the process-wide surface context source once; later calls are refused (false).
bool install_surface_context_snapshot(SurfaceContextSnapshot snapshot);

// The revision given to the last page document generated from a readable file (0 before any).
std::uint64_t view_context_revision();
// Raises the revision by one and answers the new value (a page view that became ready gets
// its surface context under it).
std::uint64_t advance_view_context_revision();
// The app's current surface context as JSON text, from the installed source; none without
// one, or when the source gives none or text that is not JSON.
std::optional<std::string> surface_context_json(std::string_view app_id);

// The page's document; never fails (an unreadable page gives the "404" document).
std::string generate_page_html(PackageHost const& app, std::string_view page_path, std::optional<std::string_view> bridge_nonce,
    PageEnvironment const& environment);

// The page's document, with where the lines the host inserted into it stand among the author's.
struct PageDocument {
    std::string html;
    webview::SourceLines lines;
};
PageDocument generate_page_document(PackageHost const& app, std::string_view page_path,
    std::optional<std::string_view> bridge_nonce, PageEnvironment const& environment);

// Removes every policy meta element (report-only ones too) and inserts the fixed policy.
std::string inject_content_security_policy(std::string_view html);
std::string content_security_policy_meta();

// Inserts the bridge configuration (and `extra_script`) before the bridge runtime's bootstrap
// tag, or else before "</head>", after "<body ...>", or at the start. With a control binding
// the bootstrap tag is required ("trusted control document is missing the bridge runtime
// script" otherwise) and the binding's script goes first.
std::expected<std::string, NyAppError> inject_bridge_config_with_bootstrap(std::string_view html,
    std::optional<std::string_view> bridge_nonce, std::optional<ControlBinding> const& binding,
    std::optional<std::string_view> extra_script, PageEnvironment const& environment);

std::string build_bridge_config_script(std::optional<std::string_view> bridge_nonce, PageEnvironment const& environment);

// Inserts the style sheet before "</head>", else after "<body ...>", else at the start;
// "<body" without its ">" leaves the document unchanged.
std::string inject_css(PackageHost const& app, std::string_view html, std::string_view css, std::string_view page_path);

// Text for a double-quoted script string: backslash, quote, line feed, carriage return and tab
// escaped, and "<", U+2028 and U+2029 written as \u escapes so that the text can neither close
// the enclosing script element nor break the literal.
std::string escape_js_string(std::string_view text);

// The first offset at or after `from` where `needle` matches ignoring ASCII case.
std::optional<std::size_t> find_ascii_case_insensitive(std::string_view haystack, std::string_view needle, std::size_t from = 0);

}
