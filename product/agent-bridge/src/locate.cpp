/*
 * Finds an agent program on disk and works out how to start it. locate_any tries the searched
 * directories first, then app bundles and folders, then managed releases under home, and passes
 * what it finds to locate_path. That function decides between starting the file itself, running a
 * script with node, or leaving a shim to the command interpreter, and it collects the folders to
 * prepend to the search path. Launchers and sources also convert to and from a text form here.
 */
#include <brevon/agent_bridge/locate.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace brevon::agent_bridge::locate {

namespace {

// These bundle names, like the folder names below, are tried in the order written, and the first
// usable candidate wins.
constexpr std::array<std::string_view, 2> CODEX_BUNDLES { "Codex.app", "ChatGPT.app" };
constexpr std::array<std::string_view, 2> CODEX_FOLDERS { "Codex", "ChatGPT" };
// Relative to the home folder; its entries are release folders that hold the program under bin.
constexpr std::array<std::string_view, 1> CODEX_MANAGED { ".codex/packages/app-server-daemon/releases" };

// An empty list switches that search off, so the second program is looked for in the searched
// directories alone.
constexpr std::array<Program, 2> PROGRAMS { {
    { "codex", "--version", CODEX_BUNDLES, CODEX_FOLDERS, CODEX_MANAGED },
    { "kimi", "--version", {}, {}, {} },
} };

#if defined(__aarch64__)
// Matched against the part of a release folder's name after its first dash, so it must be spelled
// as in those names.
constexpr std::string_view ARCHITECTURE = "aarch64";
#else
constexpr std::string_view ARCHITECTURE = "x86_64";
#endif

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> found;
    std::string word;
    for (char c : text) {
        if (is_space(c)) {
            if (!word.empty())
                found.push_back(std::move(word));
            // A moved-from string has an unspecified value, so the clear is needed before the next
            // word.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        found.push_back(std::move(word));
    return found;
}

// Does one read of at most limit bytes. A file that cannot be opened or read gives an empty
// string, which is_node_script takes as no script.
std::string first_bytes(fs::path const& path, std::size_t limit)
{
    std::string bytes(limit, '\0');
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    auto const got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

std::string whole_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return velmora::base::utf8_lossy(text.str());
}

// Looks for node as a word of the first line: "#!/usr/bin/env node" and "#!/usr/local/bin/node
// --flag" match, "#!/bin/sh" does not. A first line longer than 256 bytes is judged by that much
// of it.
bool is_node_script(fs::path const& path)
{
    auto const head = first_bytes(path, 256);
    if (!head.starts_with("#!"))
        return false;
    auto const line = std::string_view(head).substr(0, head.find('\n'));
    for (auto const& word : words(velmora::base::utf8_lossy(line.substr(2))))
        if (word == "node" || word.ends_with("/node"))
            return true;
    return false;
}

// The script a command-interpreter shim starts, relative to the shim's own folder.
std::optional<fs::path> shim_script(fs::path const& shim)
{
    auto const text = whole_file(shim);
    std::optional<std::string> reference;
    // Markers are tried in order, and the first quoted reference with a JavaScript extension wins.
    // In "%dp0%\node.exe" "%dp0%\..\lib\cli.js" the first reference is passed over and
    // ..\lib\cli.js is taken.
    for (std::string_view marker : { "\"%dp0%\\", "\"%~dp0\\", "\"%dp0%/", "\"%~dp0/" }) {
        std::size_t from = 0;
        while (!reference) {
            auto const at = text.find(marker, from);
            if (at == std::string::npos)
                break;
            auto const start = at + marker.size();
            auto const end = text.find('"', start);
            if (end == std::string::npos)
                break;
            auto candidate = text.substr(start, end - start);
            auto const lower = velmora::base::to_ascii_lower(candidate);
            if (lower.ends_with(".js") || lower.ends_with(".cjs") || lower.ends_with(".mjs"))
                reference = std::move(candidate);
            from = end;
        }
        if (reference)
            break;
    }
    if (!reference)
        return std::nullopt;
    // The reference is walked piece by piece because a backslash does not separate folders on this
    // platform: from /opt/bin/tool.cmd, ..\lib\cli.js goes through /opt and /opt/lib to
    // /opt/lib/cli.js.
    fs::path script = shim.has_parent_path() ? shim.parent_path() : fs::path(".");
    std::string piece;
    auto const apply = [&] {
        if (piece == "..")
            script = script.parent_path();
        else if (!piece.empty() && piece != ".")
            script /= piece;
        piece.clear();
    };
    for (char c : *reference) {
        if (c == '\\' || c == '/')
            apply();
        else
            piece += c;
    }
    // The last piece has no separator after it, so it is applied here.
    apply();
    std::error_code error;
    // Without an existing file the shim counts as having no script, and locate_path falls back to
    // Cmd.
    if (fs::is_regular_file(script, error))
        return script;
    return std::nullopt;
}

fs::path resolved(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// A managed release's version: leading "v"s dropped, the text before "-" or "+", numbers
// split on ".".
std::optional<std::vector<std::uint64_t>> release_version(std::string const& name)
{
    std::string_view text = name;
    while (text.starts_with('v'))
        text.remove_prefix(1);
    // v1.12.0-aarch64 is cut to 1.12.0 here and ends as the numbers 1, 12 and 0.
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<std::uint64_t> numbers;
    std::size_t from = 0;
    for (;;) {
        auto const dot = text.find('.', from);
        auto const piece = text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        // Refuses names such as latest, 1..2 or a trailing dot, where a piece is empty or not a
        // number.
        if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint64_t value = 0;
        for (char c : piece) {
            // Past this bound value * 10 + 9 could exceed 64 bits, and a wrapped number would sort
            // as an older version.
            if (value > (UINT64_MAX - 9) / 10)
                return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        numbers.push_back(value);
        if (dot == std::string_view::npos)
            return numbers;
        from = dot + 1;
    }
}

std::optional<fs::path> managed_candidate(Program const& program, Roots const& roots)
{
    if (!roots.home)
        return std::nullopt;
    std::optional<std::vector<std::uint64_t>> best_version;
    std::optional<fs::path> best;
    for (auto const& folder : program.managed_dirs) {
        std::error_code error;
        fs::directory_iterator entries(*roots.home / folder, error);
        if (error)
            continue;
        for (auto const& entry : entries) {
            auto const name = velmora::base::utf8_lossy(entry.path().filename().string());
            auto version = release_version(name);
            if (!version)
                continue;
            // After a dash the name must contain this architecture: on aarch64, 1.2.0-x86_64 is
            // skipped, while a plain 1.2.0 is accepted.
            if (auto const dash = name.find('-'); dash != std::string::npos && name.substr(dash + 1).find(ARCHITECTURE) == std::string::npos)
                continue;
            auto file = entry.path() / "bin" / std::string(program.name);
            // Checked before versions are compared, so a newer release without its program does
            // not displace an older complete one.
            if (!is_executable(file))
                continue;
            // Numbers are compared, not text, so 1.10.0 beats 1.9.0; on equal versions the one met
            // first stays.
            if (!best_version || std::ranges::lexicographical_compare(*best_version, *version)) {
                best_version = std::move(version);
                best = std::move(file);
            }
        }
    }
    return best;
}

}

// The match is exact and case-sensitive. The pointer refers to the static table and must not be
// freed; null means an unknown name.
Program const* Program::parse(std::string_view name)
{
    auto const found = std::ranges::find(PROGRAMS, name, &Program::name);
    return found == PROGRAMS.end() ? nullptr : &*found;
}

std::span<Program const> Program::all() { return PROGRAMS; }

// The kind and member names written here are the ones launcher_from_json reads, so both must
// change together.
velmora::json::Value launcher_to_json(Launcher const& launcher)
{
    velmora::json::Value value = velmora::json::Value::object();
    std::visit(
        [&](auto const& form) {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, Native>) {
                value["kind"] = "native";
                value["exe"] = form.exe.string();
            } else if constexpr (std::is_same_v<Form, Node>) {
                value["kind"] = "node";
                value["node"] = form.node.string();
                value["script"] = form.script.string();
            } else {
                value["kind"] = "cmd";
                value["cmd"] = form.cmd.string();
            }
        },
        launcher);
    return value;
}

// Returns the first problem met as text. It checks shape alone: the paths may name files that do
// not exist, and extra members are ignored.
std::expected<Launcher, std::string> launcher_from_json(velmora::json::Value const& value)
{
    if (!value.is_object())
        return std::unexpected(fmt::format("invalid type: {}, expected launcher", value.type_name()));
    auto const kind = value.find("kind");
    if (kind == value.end())
        return std::unexpected(std::string("missing field `kind`"));
    if (!kind->is_string())
        return std::unexpected(fmt::format("invalid type: {}, expected variant identifier", kind->type_name()));
    auto const path = [&](std::string_view key) -> std::expected<fs::path, std::string> {
        auto const field = value.find(std::string(key));
        if (field == value.end())
            return std::unexpected(fmt::format("missing field `{}`", key));
        if (!field->is_string())
            return std::unexpected(fmt::format("invalid type: {}, expected a path", field->type_name()));
        return fs::path(field->get<std::string>());
    };
    auto const name = kind->get<std::string>();
    if (name == "native") {
        auto exe = VELMORA_TRY(path("exe"));
        return Native { exe };
    }
    if (name == "node") {
        auto node = VELMORA_TRY(path("node"));
        auto script = VELMORA_TRY(path("script"));
        return Node { node, script };
    }
    if (name == "cmd") {
        auto cmd = VELMORA_TRY(path("cmd"));
        return Cmd { cmd };
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of `native`, `node`, `cmd`", name));
}

std::string_view source_name(Source source)
{
    switch (source) {
    case Source::Path:
        return "path";
    case Source::App:
        return "app";
    case Source::Managed:
        return "managed";
    }
    // Reached just for a value outside the enumeration.
    return "path";
}

// Inverts source_name by trying the listed sources, so a new one must be added here or its name
// will not be read back.
std::optional<Source> source_from_name(std::string_view name)
{
    for (auto source : { Source::Path, Source::App, Source::Managed })
        if (source_name(source) == name)
            return source;
    return std::nullopt;
}

// Follows links. Folders usually carry execute bits too, hence the regular-file test; one execute
// bit for owner, group or others is enough.
bool is_executable(fs::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

std::string display(fs::path const& path) { return velmora::base::utf8_lossy(path.native()); }

// The first directory with a match wins, as in a PATH search.
std::optional<fs::path> find_in(std::span<fs::path const> dirs, std::string_view name)
{
    for (auto const& dir : dirs) {
        auto candidate = dir / std::string(name);
        if (is_executable(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find_embedded(fs::path const& dir, std::string_view name)
{
    if (auto exact = dir / std::string(name); is_executable(exact))
        return exact;
    std::error_code error;
    fs::directory_iterator entries(dir, error);
    if (error)
        return std::nullopt;
    std::vector<fs::path> found;
    for (auto const& entry : entries) {
        auto const file = entry.path().filename().native();
        if (!velmora::base::is_valid_utf8(file))
            continue;
        std::string_view stem = file;
        // Dropped first so that the -host test below also catches tool-host.exe.
        if (stem.ends_with(".exe"))
            stem.remove_suffix(4);
        if (!stem.starts_with(std::string(name) + "-") || stem.ends_with("-host") || stem.find("helper") != std::string_view::npos)
            continue;
        if (is_executable(entry.path()))
            found.push_back(entry.path());
    }
    if (found.empty())
        return std::nullopt;
    // Directory order is unspecified, so the smallest path is taken to give the same answer on
    // repeated runs.
    return *std::ranges::min_element(found);
}

// path must be absolute and executable. dirs serves here to find node, not the program itself.
std::expected<Located, AgentError> locate_path(fs::path const& path, std::span<fs::path const> dirs)
{
    if (path.empty() || !path.native().starts_with('/') || !is_executable(path))
        return std::unexpected(AgentError::cli_not_found(fmt::format("{} is not an executable file", display(path))));
    // Starts as a native launch, which stands unless a shim or a node script is recognised below.
    Located located { path, {}, Native { path }, Source::Path };
    if (path.has_parent_path())
        located.path_prepend.push_back(path.parent_path());

    std::optional<fs::path> script;
    auto const extension = velmora::base::to_ascii_lower(path.extension().string());
    if (extension == ".cmd" || extension == ".bat") {
        script = shim_script(path);
        if (!script) {
            located.launcher = Cmd { path };
            return located;
        }
    } else if (is_node_script(path)) {
        // The program may be a link into a package folder, so node is given the real file.
        script = resolved(path);
    } else {
        return located;
    }

    // A node beside the program comes first, then one beside the link's target, then the searched
    // directories, so an installation's own interpreter is preferred.
    std::vector<fs::path> interpreter_dirs;
    interpreter_dirs.push_back(path.parent_path());
    std::error_code error;
    if (auto target = fs::canonical(path, error); !error)
        interpreter_dirs.push_back(target.parent_path());
    interpreter_dirs.insert(interpreter_dirs.end(), dirs.begin(), dirs.end());
    for (auto const& dir : interpreter_dirs) {
        auto node = dir / "node";
        if (is_executable(node)) {
            // The folder must be taken before node is moved from on the next line. path_prepend
            // then holds the program's folder followed by node's.
            located.path_prepend.push_back(node.parent_path());
            located.launcher = Node { std::move(node), *script };
            return located;
        }
    }
    return std::unexpected(
        AgentError::node_not_found(fmt::format("{} is a Node.js script but node was not found", display(path))));
}

std::expected<Located, AgentError> locate_any(Program const& program, std::span<fs::path const> dirs, Roots const& roots)
{
    // Keeps the reason the searched directories failed. Both branches below set it or return, so
    // it has a value when the fallbacks fail too and it becomes the answer.
    std::optional<AgentError> pending;
    if (auto found = find_in(dirs, program.name)) {
        auto located = locate_path(*found, dirs);
        if (located)
            return located;
        pending = located.error();
    } else {
        pending = AgentError::cli_not_found(fmt::format("{} was not found in {} searched directories", program.name, dirs.size()));
    }

    std::vector<fs::path> apps;
    // Candidates are ordered by bundle, then by app folder, with Resources before MacOS.
    for (auto const& bundle : program.app_bundles)
        for (auto const& folder : roots.app_dirs)
            for (auto const* inner : { "Resources", "MacOS" })
                if (auto found = find_embedded(folder / std::string(bundle) / "Contents" / inner, program.name))
                    apps.push_back(std::move(*found));
    if (roots.local_app_data) {
        for (auto const& name : program.app_folders) {
            auto const base = *roots.local_app_data / "Programs" / std::string(name);
            for (auto const& dir : { base, base / "resources", base / "resources" / "bin" })
                if (auto found = find_embedded(dir, program.name))
                    apps.push_back(std::move(*found));
        }
    }
    auto const managed = managed_candidate(program, roots);

    // A candidate that cannot be started is passed over without its error being kept, and the next
    // is tried.
    for (auto const& candidate : apps) {
        if (auto located = locate_path(candidate, dirs)) {
            // locate_path marks its results as Path, so the true origin is set here.
            located->source = Source::App;
            return located;
        }
    }
    if (managed) {
        if (auto located = locate_path(*managed, dirs)) {
            located->source = Source::Managed;
            return located;
        }
    }
    return std::unexpected(*pending);
}

// Removes the Windows verbatim prefix: \\?\C:\work becomes C:\work, and \\?\UNC\host\share becomes
// \\host\share. The UNC form is tested first because the shorter prefix matches it as well and
// would leave UNC\host\share.
std::string strip_verbatim(std::string_view path)
{
    if (path.starts_with("\\\\?\\UNC\\"))
        return "\\\\" + std::string(path.substr(8));
    if (path.starts_with("\\\\?\\"))
        return std::string(path.substr(4));
    return std::string(path);
}

}
