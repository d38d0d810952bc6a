/*
 * Looks up interface texts and the application's name in JSON tables, by display language. The
 * language is first narrowed to one of two, then to a folder under the resources, and a table in
 * that folder is read for the key. Each step has a fallback, so a missing folder, table or key
 * still gives some text. Nothing is cached here: each lookup asks for the language and reads its
 * table again.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/desktop/l10n.h>

#include <velmora/json/lenient.h>
#include <velmora/platform/assets.h>
#include <velmora/ui/facade.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace velmora::ui::l10n {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    out = base::to_ascii_lower(out);
    return out;
}

std::optional<nlohmann::json> read_table(fs::path const& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto json = velmora::json::parse_lenient<nlohmann::json>(text);
    // A file that does not parse, or whose root is not an object, counts as a missing table, so
    // callers take their fallback.
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

std::optional<std::string> string_entry(std::optional<nlohmann::json> const& table, char const* key)
{
    if (!table)
        return std::nullopt;
    auto found = table->find(key);
    if (found == table->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

}

std::string wanted_language(std::string_view display_language)
{
    std::string tag = lower(display_language);
    std::ranges::replace(tag, '_', '-');
    // Any tag that begins with "zh" gets the one Chinese table, "zh_TW" included; everything else,
    // an empty tag too, gets English.
    return tag.starts_with("zh") ? "zh-Hans" : "en";
}

fs::path localized_bundle(fs::path const& resources, std::string_view display_language)
{
    std::string wanted = wanted_language(display_language);
    std::string folder = wanted;
    std::error_code ec;
    // With ec given, a missing resources folder yields no entries instead of throwing.
    for (auto const& entry : fs::directory_iterator(resources, ec)) {
        auto name = entry.path().filename().string();
        if (!name.ends_with(".lproj") || !entry.is_directory(ec))
            continue;
        // The 6 is the length of ".lproj". Case is ignored, so a folder named "zh-hans.lproj" is
        // found, and its own spelling is kept for the path below, which matters where file names
        // are case-sensitive.
        if (lower(name.substr(0, name.size() - 6)) == lower(wanted)) {
            folder = name.substr(0, name.size() - 6);
            break;
        }
    }
    fs::path bundle = resources / (folder + ".lproj");
    if (fs::is_directory(bundle, ec))
        return bundle;
    // Returning the resources folder itself says that there is no localized one; host_app_name()
    // compares against it.
    return resources;
}

std::string lookup(fs::path const& bundle, std::string_view key)
{
    auto table = read_table(bundle / "Localizable.json");
    std::string name(key);
    if (auto value = string_entry(table, name.c_str()))
        return *value;
    // An unknown key comes back as its own text, so a missing translation shows up as the key.
    return name;
}

// Tries the localized display name, the localized short name, the name in Info.json and at last
// the process name. An empty localized name is passed over.
std::string host_app_name(fs::path const& resources, std::string_view display_language, std::string_view process_name)
{
    auto bundle = localized_bundle(resources, display_language);
    if (bundle != resources) {
        auto table = read_table(bundle / "InfoPlist.json");
        auto name = string_entry(table, "CFBundleDisplayName");
        if (!name)
            name = string_entry(table, "CFBundleName");
        if (name && !name->empty())
            return *name;
    }
    if (auto name = string_entry(read_table(resources / "Info.json"), "CFBundleName"))
        return *name;
    return std::string(process_name);
}

std::string format(std::string_view pattern, std::string_view argument)
{
    std::string out(pattern);
    // The numbered marker is tried first, and only one marker is replaced: "About %@" with "Notes"
    // gives "About Notes". The search ends there, so a marker inside the argument stays as it is.
    for (std::string_view marker : { "%1$@", "%@" }) {
        if (auto at = out.find(marker); at != std::string::npos) {
            out.replace(at, marker.size(), argument);
            break;
        }
    }
    return out;
}

fs::path resource_dir()
{
    return platform::default_bundle_dir() / "ui";
}

std::string text(std::string_view key)
{
    return lookup(localized_bundle(resource_dir(), facade::display_language()), key);
}

namespace app_menu {

std::string host_app_name()
{
    // The qualifier is needed: inside app_menu the plain name finds the function without
    // parameters and hides the one with three.
    return l10n::host_app_name(resource_dir(), facade::display_language(), program_invocation_short_name);
}

std::string about() { return format(text("ny_app_about"), host_app_name()); }
std::string quit() { return format(text("ny_app_quit"), host_app_name()); }
std::string edit() { return text("ny_app_edit"); }
std::string cut() { return text("ny_menu_cut"); }
std::string copy() { return text("ny_menu_copy"); }
std::string paste() { return text("ny_menu_paste"); }
std::string select_all() { return text("ny_menu_select_all"); }
std::string window() { return text("ny_app_window"); }
std::string minimize() { return text("ny_app_minimize"); }
std::string zoom() { return text("ny_app_zoom"); }
std::string bring_all_to_front() { return text("ny_app_bring_all_to_front"); }

}

}
