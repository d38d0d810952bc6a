/*
 * Builds the ordered list of directories in which programs are looked for. base_dirs gathers the
 * entries of PATH, well-known install places and the Node versions under nvm, and keeps those that
 * exist; search_dirs then joins PATH, the login shell's directories and the extras, in that order.
 * Since dedup keeps the first of equal entries, an earlier source has precedence over a later one.
 * Environment values are read through the EnvReader passed in, so a caller can supply its own.
 */
#include <brevon/agent_bridge/search_dirs.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace brevon::agent_bridge::locate {

namespace {

constexpr std::string_view WELL_KNOWN_IN_HOME[] = {
    ".local/bin",
    ".npm-global/bin",
    ".npm/bin",
    ".volta/bin",
    ".bun/bin",
    ".kimi-code/bin",
    ".yarn/bin",
    "Library/pnpm",
    "Library/Application Support/fnm/aliases/default/bin",
    ".local/share/fnm/aliases/default/bin",
    ".fnm/aliases/default/bin",
};

// Duplicates go first, so each directory is looked up on disk once. A path that cannot be examined
// counts as missing.
std::vector<fs::path> existing_dirs(std::vector<fs::path> const& paths)
{
    std::vector<fs::path> kept;
    for (auto const& path : dedup(paths)) {
        std::error_code error;
        if (fs::is_directory(path, error))
            kept.push_back(path);
    }
    return kept;
}

std::string_view without_leading_v(std::string_view name)
{
    while (name.starts_with('v'))
        name.remove_prefix(1);
    return name;
}

// Numbers split on "."; a piece that is not a number counts as 0.
std::vector<std::uint64_t> version_key(std::string_view name)
{
    // Examples: "v18.20.4" gives 18, 20, 4 and "v18.x" gives 18, 0. There is at least one element,
    // since an empty name gives a single 0.
    std::vector<std::uint64_t> key;
    auto text = without_leading_v(name);
    std::size_t from = 0;
    for (;;) {
        auto const dot = text.find('.', from);
        auto const piece = text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        std::uint64_t value = 0;
        bool number = !piece.empty();
        for (char c : piece) {
            // The bound is checked before the multiplication, so value * 10 + 9 still fits. A
            // longer number counts as 0 instead of wrapping round.
            if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
                number = false;
                break;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        key.push_back(number ? value : 0);
        if (dot == std::string_view::npos)
            return key;
        from = dot + 1;
    }
}

std::string trimmed(std::string const& text)
{
    auto const first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

std::vector<fs::path> nvm_dirs(fs::path const& home, EnvReader const& env)
{
    auto const configured = env("NVM_DIR");
    fs::path const nvm = configured ? fs::path(*configured) : home / ".nvm";
    std::error_code error;
    fs::directory_iterator listing(nvm / "versions" / "node", error);
    if (error)
        return {};
    std::vector<std::string> names;
    for (auto const& entry : listing)
        names.push_back(entry.path().filename().string());
    // Newest first, compared as numbers: v18.2.0 comes before v9.11.0, where a descending text
    // sort would put v9.11.0 in front.
    std::ranges::stable_sort(names, [](std::string const& a, std::string const& b) {
        return std::ranges::lexicographical_compare(version_key(b), version_key(a));
    });

    std::ifstream alias_file(nvm / "alias" / "default");
    if (alias_file) {
        std::stringstream text;
        text << alias_file.rdbuf();
        auto const alias = std::string(without_leading_v(trimmed(text.str())));
        if (!alias.empty() && alias.front() >= '0' && alias.front() <= '9') {
            auto const match = std::ranges::find_if(names, [&](std::string const& name) {
                auto const bare = without_leading_v(name);
                // The added dot keeps "2" from matching "20.11.0". As names are sorted, alias "20"
                // finds the newest 20.x.
                return bare == alias || bare.starts_with(alias + ".");
            });
            // Moves the default version to the front and keeps the order of the others: with v22,
            // v20, v18 and alias 20 the result is v20, v22, v18.
            if (match != names.end())
                std::rotate(names.begin(), match, match + 1);
        }
    }
    std::vector<fs::path> dirs;
    for (auto const& name : names)
        dirs.push_back(nvm / "versions" / "node" / name / "bin");
    return dirs;
}

}

std::optional<std::string> process_env(std::string_view name)
{
    if (char const* value = std::getenv(std::string(name).c_str()))
        return std::string(value);
    return std::nullopt;
}

std::optional<fs::path> home_dir(EnvReader const& env)
{
    auto home = env("HOME");
    // An empty HOME counts as not set; otherwise paths below it would become relative to the
    // working directory.
    if (!home || home->empty())
        return std::nullopt;
    return fs::path(*home);
}

std::vector<fs::path> dedup(std::vector<fs::path> const& paths)
{
    std::set<std::string> seen;
    std::vector<fs::path> kept;
    for (auto const& path : paths) {
        // Also drops the empty entries of a PATH such as "/bin::/usr/bin", so they do not stand
        // for the current directory.
        if (path.empty())
            continue;
        // Only the key loses its trailing separators, so "/usr/bin/" and "/usr/bin" are one entry,
        // and the path is kept as first written. Links are not resolved: two names for one
        // directory both stay.
        auto key = display(path);
        while (!key.empty() && (key.back() == '/' || key.back() == '\\'))
            key.pop_back();
        if (seen.insert(key).second)
            kept.push_back(path);
    }
    return kept;
}

BaseDirs base_dirs(EnvReader const& env)
{
    BaseDirs base;
    if (auto path = env("PATH")) {
        std::vector<fs::path> listed;
        std::size_t from = 0;
        for (;;) {
            auto const colon = path->find(':', from);
            listed.emplace_back(path->substr(from, colon == std::string::npos ? std::string::npos : colon - from));
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
        base.path = existing_dirs(listed);
    }

    // Without a home the fixed system directories still apply; the places below the home and nvm
    // are left out.
    auto const home = home_dir(env);
    std::vector<fs::path> known { "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin" };
    if (home) {
        for (auto const& relative : WELL_KNOWN_IN_HOME)
            known.push_back(*home / relative);
        auto nvm = nvm_dirs(*home, env);
        known.insert(known.end(), nvm.begin(), nvm.end());
    }
    base.extra = existing_dirs(known);

    base.roots.app_dirs.push_back("/Applications");
    if (home)
        base.roots.app_dirs.push_back(*home / "Applications");
    base.roots.home = home;
    if (auto local = env("LOCALAPPDATA"); local && !local->empty())
        base.roots.local_app_data = fs::path(*local);
    return base;
}

// Passing no login list is the same as passing an empty one.
std::vector<fs::path> search_dirs(BaseDirs const& base, std::optional<std::vector<fs::path>> const& login)
{
    std::vector<fs::path> all = base.path;
    if (login)
        all.insert(all.end(), login->begin(), login->end());
    all.insert(all.end(), base.extra.begin(), base.extra.end());
    return dedup(all);
}

}
