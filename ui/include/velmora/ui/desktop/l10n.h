#pragma once

// The user interface's translated texts in the core's display language.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui {

// Translated texts of the user interface in the display language the core chose. The resource
// directory holds one "<language>.lproj" folder per language, each with a "Localizable.json"
// table of "ny_" keys, and its own table beside them for languages without a folder. Nothing
// is cached: a display-language change shows at the next lookup.
namespace l10n {

// "zh-Hans" for every Chinese display language, "en" for all others.
std::string wanted_language(std::string_view display_language);

// The folder to look texts up in: the language folder the resource directory declares for the
// wanted language (compared without case, spelled as the directory spells it), else the
// resource directory itself.
std::filesystem::path localized_bundle(std::filesystem::path const& resources, std::string_view display_language);

// The text of a key in a folder's table; the key itself when the table lacks it.
std::string lookup(std::filesystem::path const& bundle, std::string_view key);

// The application's name as the user sees it in that language: the language folder's
// "InfoPlist.json" "CFBundleDisplayName", else its "CFBundleName" (when not empty), else the
// resource directory's "Info.json" "CFBundleName", else the process name.
std::string host_app_name(
    std::filesystem::path const& resources, std::string_view display_language, std::string_view process_name);

// A table text used as a format with the one "%@" (or "%1$@") replaced by the argument.
std::string format(std::string_view pattern, std::string_view argument);

// The user interface's resource directory: "ui" in the application bundle.
std::filesystem::path resource_dir();

// A key in the current display language.
std::string text(std::string_view key);

// The application menu's texts.
namespace app_menu {
std::string host_app_name();
std::string about();
std::string quit();
std::string edit();
std::string cut();
std::string copy();
std::string paste();
std::string select_all();
std::string window();
std::string minimize();
std::string zoom();
std::string bring_all_to_front();
}

}

}
