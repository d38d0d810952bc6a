#include <velmora/ui/desktop/host_services.h>

#include <velmora/base/text/strings.h>

#include <velmora/log/plain.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velmora::ui {

namespace fs = std::filesystem;

Autostart::Autostart(fs::path directory, std::string app_id, std::string exec)
    : m_directory(std::move(directory))
    , m_app_id(std::move(app_id))
    , m_exec(std::move(exec))
{
}

std::optional<fs::path> Autostart::default_directory()
{
    if (char const* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return fs::path(config) / "autostart";
    if (char const* home = std::getenv("HOME"); home && *home == '/')
        return fs::path(home) / ".config" / "autostart";
    return std::nullopt;
}

fs::path Autostart::entry_path() const
{
    return m_directory / (m_app_id + ".desktop");
}

namespace {

// The program's path as the one argument of a desktop entry's Exec key: an argument with a space
// or another reserved character is quoted (with ", `, $ and \ escaped inside the quotes), % is
// doubled so it is no field code, and the value's own escapes come last, so a path with a space,
// a quote or a backslash starts the program it names.
std::string exec_value(std::string_view path)
{
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool const quote = path.find_first_of(reserved) != std::string_view::npos;
    std::string argument;
    if (quote)
        argument += '"';
    for (char c : path) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            argument += '\\';
        argument += c;
        if (c == '%')
            argument += '%';
    }
    if (quote)
        argument += '"';
    std::string value;
    for (char c : argument) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

}

bool Autostart::enabled() const
{
    std::ifstream in(entry_path());
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool Autostart::set_enabled(bool enabled)
{
    m_last_error.clear();
    std::error_code ec;
    if (!enabled) {
        if (!fs::exists(entry_path(), ec))
            return true;
        if (!fs::remove(entry_path(), ec)) {
            m_last_error = "cannot remove " + entry_path().string() + ": " + ec.message();
            return false;
        }
        return true;
    }
    if (this->enabled())
        return true;
    fs::create_directories(m_directory, ec);
    if (ec) {
        m_last_error = "cannot create " + m_directory.string() + ": " + ec.message();
        return false;
    }
    // Written beside the entry and renamed over it, so that a session starting meanwhile never
    // reads half an entry.
    auto temp = entry_path();
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "[Desktop Entry]\nType=Application\nName=Brevon\nExec=" << exec_value(m_exec)
            << "\nX-GNOME-Autostart-enabled=true\nNoDisplay=false\n";
        if (!out.flush()) {
            m_last_error = "cannot write " + temp.string();
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, entry_path(), ec);
    if (ec) {
        m_last_error = "cannot write " + entry_path().string() + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

OpenUrlTarget resolve_open_url_target(std::int32_t code)
{
    return code >= 0 && code <= 3 ? static_cast<OpenUrlTarget>(code) : OpenUrlTarget::External;
}

std::string_view open_url_target_name(OpenUrlTarget target)
{
    switch (target) {
    case OpenUrlTarget::Self: return "selfTarget";
    case OpenUrlTarget::NewBrowserTab: return "newBrowserTab";
    case OpenUrlTarget::AsideBrowser: return "asideBrowser";
    case OpenUrlTarget::External: break;
    }
    return "external";
}

bool is_absolute_url(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (char c : text.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return colon + 1 < text.size();
}

namespace {
thread_local std::optional<std::string> t_opened_tab;
}

std::string take_opened_url_tab_id()
{
    auto id = std::move(t_opened_tab);
    t_opened_tab.reset();
    return id.value_or(std::string());
}

bool OpenUrlRouter::open(OpenUrlRequest const& request) const
{
    t_opened_tab.reset();
    auto target = resolve_open_url_target(request.target);
    VELMORA_LOG_INFO("NyAppFFI", "openURL owner={} session={} target={} resolvedTarget={}", request.owner_appid,
        request.owner_session_id, request.target, open_url_target_name(target));
    bool browser = capabilities && (capabilities() & 1u) != 0;
    auto scheme_of = [](std::string const& url) {
        return base::to_ascii_lower(std::string_view(url).substr(0, url.find(':')));
    };
    if (target != OpenUrlTarget::External && browser) {
        if (request.owner_appid.empty() || request.owner_session_id == 0)
            return false;
        bool const from_browser = tabs.builtin_browser_app_id && request.owner_appid == tabs.builtin_browser_app_id();
        if (target == OpenUrlTarget::Self && from_browser) {
            // The browser's own link: a web address stays in its active tab, any other scheme
            // is the desktop's.
            if (is_absolute_url(request.url)) {
                auto scheme = scheme_of(request.url);
                if (scheme != "http" && scheme != "https")
                    return open_with_system && open_with_system(request.url);
            }
            return tabs.load_in_active_tab && tabs.load_in_active_tab(request.url);
        }
        if (!tabs.open_tab)
            return false;
        auto id = tabs.open_tab(request, target == OpenUrlTarget::AsideBrowser);
        if (!id || id->empty())
            return false;
        t_opened_tab = *id;
        return tabs.present_tab && tabs.present_tab(*id);
    }
    if (!is_absolute_url(request.url) || !open_with_system)
        return false;
    if (target != OpenUrlTarget::External) {
        // A page's new window or "_blank" link stands for a web page: without a built-in
        // browser it goes to the desktop's browser, and any other scheme is refused rather
        // than handed to whatever program the desktop has registered for it.
        auto scheme = scheme_of(request.url);
        if (scheme != "http" && scheme != "https") {
            VELMORA_LOG_WARN("NyAppFFI",
                "openURL refused: a {} link from {} opens only with a built-in browser; without one only http and https "
                "links go to the desktop's browser",
                scheme, request.owner_appid);
            return false;
        }
    }
    return open_with_system(request.url);
}

}
