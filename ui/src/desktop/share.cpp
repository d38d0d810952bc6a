/*
 * Turns a share request into checked items, then renders those as clipboard text or a mailto link.
 * prepare_share_items() trims the text, drops an unusable link and fails on a bad file; the two
 * renderers take its result as it stands and check nothing again.
 */
#include <velmora/ui/desktop/share.h>

#include <velmora/base/text/strings.h>

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

namespace velmora::ui {

namespace {

std::optional<std::string> trimmed(std::string const& text)
{
    auto out = std::string(base::trim(text));
    if (out.empty())
        return std::nullopt;
    return out;
}

// A link is shared only when it parses and names its scheme.
bool has_scheme(std::string const& url)
{
    char* scheme = g_uri_parse_scheme(url.c_str());
    bool const ok = scheme != nullptr && g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    g_free(scheme);
    return ok;
}

std::string file_path_of(std::string const& entry)
{
    // Null means the entry is not a file URI, and it is then taken as a plain path.
    if (char* path = g_filename_from_uri(entry.c_str(), nullptr, nullptr)) {
        std::string out = path;
        g_free(path);
        return out;
    }
    return entry;
}

}

std::expected<ShareItems, std::uint32_t> prepare_share_items(std::string const& title, std::string const& text,
    std::string const& url, std::vector<std::string> const& files)
{
    ShareItems items;
    auto const title_text = trimmed(title);
    auto const body_text = trimmed(text);
    // Title and text are used only without files: a title "Trip" with one photo yields just the
    // photo's path.
    if (files.empty()) {
        if (title_text && body_text)
            items.text = *title_text + "\n" + *body_text;
        else if (title_text || body_text)
            items.text = title_text ? *title_text : *body_text;
    }
    // A link that fails the check is left out without an error, so the rest can still be shared.
    if (auto link = trimmed(url); link && has_scheme(*link))
        items.url = *link;
    for (auto const& entry : files) {
        auto path = file_path_of(entry);
        std::error_code ec;
        auto const status = std::filesystem::status(path, ec);
        // One missing entry or directory fails the whole request; no partial list is returned.
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
            return std::unexpected(SHARE_FAILED);
        items.files.push_back(std::filesystem::absolute(path, ec).string());
    }
    // Reached, for example, when the title is only spaces and the link has no scheme.
    if (!items.text && !items.url && items.files.empty())
        return std::unexpected(SHARE_INVALID);
    return items;
}

std::string share_items_clipboard_text(ShareItems const& items)
{
    std::string out;
    auto line = [&out](std::string const& text) {
        if (!out.empty())
            out += "\n";
        out += text;
    };
    if (items.text)
        line(*items.text);
    if (items.url)
        line(*items.url);
    for (auto const& file : items.files)
        line(file);
    return out;
}

std::string share_items_mailto(ShareItems const& items)
{
    std::string body;
    if (items.text)
        body = *items.text;
    if (items.url)
        body += (body.empty() ? "" : "\n") + *items.url;
    // Files are not part of the link. Encoding keeps line breaks and "&" in the body from ending
    // or splitting it.
    return "mailto:?body=" + base::percent_encode(body);
}

}
