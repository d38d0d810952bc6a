#include <brevon/agent_bridge/detect.h>

#include <brevon/agent_bridge/probe.h>

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace brevon::agent_bridge::detect {

namespace {

constexpr std::string_view TARGET = "brevon_agent_bridge::detect";
constexpr std::uint32_t SCHEMA = 2;
// A real cache names two programs and a login PATH of a few dozen folders, a few kilobytes in
// all; a file far past these is not ours to trust, and searching what it lists would hold up
// every detection.
constexpr std::uintmax_t MAX_CACHE_BYTES = 1'048'576;
constexpr std::size_t MAX_LOGIN_DIRS = 1'024;
using json = nlohmann::ordered_json;

bool same_path(fs::path const& a, fs::path const& b) { return std::ranges::equal(a, b); }

json launcher_json(locate::Launcher const& launcher) { return locate::launcher_to_json(launcher); }

json launcher_info(locate::Launcher const& launcher)
{
    return std::visit(
        [](auto const& form) -> json {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, locate::Native>)
                return { { "kind", "native" } };
            else if constexpr (std::is_same_v<Form, locate::Node>)
                return { { "kind", "node" }, { "node", locate::display(form.node) }, { "script", locate::display(form.script) } };
            else
                return { { "kind", "cmd" }, { "cmd", locate::display(form.cmd) } };
        },
        launcher);
}

}

struct Detector::State {
    std::uint32_t schema = 0;
    std::optional<LoginEnv> login;
    std::map<std::string, CachedProgram> programs;
    bool loaded = false;
    bool login_refreshed = false;
};

struct Detector::Impl {
    std::shared_ptr<Probe> probe;
    bool background_refill = true;
    mutable std::mutex path_lock;
    std::optional<fs::path> cache_path;
    std::mutex state_lock;
    State state;
    std::atomic<bool> refill_started { false };
    std::mutex refill_lock;
    std::unique_ptr<velmora::base::Thread> refill;

    std::optional<fs::path> path() const
    {
        std::lock_guard lock(path_lock);
        return cache_path;
    }

    static std::expected<State, std::string> parse(std::string const& text)
    {
        json file;
        // A key given twice anywhere rejects the file, as trailing text after the object does.
        std::vector<std::set<std::string>> keys;
        std::optional<std::string> repeated;
        auto const check = [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start)
                keys.emplace_back();
            else if (event == json::parse_event_t::object_end && !keys.empty())
                keys.pop_back();
            else if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second
                && !repeated)
                repeated = parsed.get<std::string>();
            return true;
        };
        try {
            file = velmora::json::parse_lenient_or_throw<json>(text, check);
        } catch (json::parse_error const& error) {
            return std::unexpected(std::string(error.what()));
        }
        if (repeated)
            return std::unexpected(fmt::format("duplicate field `{}`", *repeated));
        if (!file.is_object())
            return std::unexpected(std::string("invalid type, expected struct CacheFile"));
        State read;
        if (auto it = file.find("schema"); it != file.end()) {
            if (!it->is_number_unsigned())
                return std::unexpected(std::string("invalid type for `schema`"));
            read.schema = it->get<std::uint32_t>();
        }
        auto paths = [](json const& list, std::vector<fs::path>& out) -> bool {
            if (!list.is_array())
                return false;
            for (auto const& item : list) {
                if (!item.is_string())
                    return false;
                out.emplace_back(item.get<std::string>());
            }
            return true;
        };
        if (auto it = file.find("loginEnv"); it != file.end() && !it->is_null()) {
            LoginEnv env;
            if (!it->is_object() || !it->contains("dirs") || !it->contains("extraEnv") || !paths((*it)["dirs"], env.dirs)
                || !(*it)["extraEnv"].is_array())
                return std::unexpected(std::string("invalid `loginEnv`"));
            if (env.dirs.size() > MAX_LOGIN_DIRS)
                return std::unexpected(fmt::format("more than {} `loginEnv` dirs", MAX_LOGIN_DIRS));
            for (auto const& pair : (*it)["extraEnv"]) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                    return std::unexpected(std::string("invalid `extraEnv` entry"));
                env.extra_env.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
            read.login = std::move(env);
        }
        if (auto it = file.find("programs"); it != file.end()) {
            if (!it->is_object())
                return std::unexpected(std::string("invalid `programs`"));
            for (auto const& [name, entry] : it->items()) {
                if (!entry.is_object())
                    return std::unexpected(fmt::format("invalid entry `{}`", name));
                for (auto const* key : { "exe", "launcher", "source", "pathPrepend" }) {
                    if (!entry.contains(key))
                        return std::unexpected(fmt::format("missing field `{}`", key));
                }
                CachedProgram program;
                if (!entry["exe"].is_string())
                    return std::unexpected(std::string("invalid `exe`"));
                program.exe = entry["exe"].get<std::string>();
                auto launcher = VELMORA_TRY(locate::launcher_from_json(entry["launcher"]));
                program.launcher = launcher;
                auto source = entry["source"].is_string() ? locate::source_from_name(entry["source"].get<std::string>()) : std::nullopt;
                if (!source)
                    return std::unexpected(std::string("invalid `source`"));
                program.source = *source;
                if (!paths(entry["pathPrepend"], program.path_prepend))
                    return std::unexpected(std::string("invalid `pathPrepend`"));
                if (auto m = entry.find("mtimeMs"); m != entry.end() && !m->is_null()) {
                    if (!m->is_number_unsigned())
                        return std::unexpected(std::string("invalid `mtimeMs`"));
                    program.mtime_ms = m->get<std::uint64_t>();
                }
                if (auto v = entry.find("version"); v != entry.end() && !v->is_null()) {
                    if (!v->is_string())
                        return std::unexpected(std::string("invalid `version`"));
                    program.version = v->get<std::string>();
                }
                read.programs.emplace(name, std::move(program));
            }
        }
        return read;
    }

    void load()
    {
        auto const file = path();
        if (state.loaded || !file)
            return;
        state.loaded = true;
        // A FIFO, folder or link in the cache's place is set aside, and the cache written anew.
        static velmora::base::SetAsideNotice notice { velmora::base::DamagedStore::Cache };
        auto aside = velmora::base::set_aside_wrong_kind(*file, velmora::base::EntryKind::File, "making it again", notice);
        if (!aside)
            VELMORA_LOG_WARN(TARGET, "agent-cli: {}", aside.error());
        else if (*aside)
            VELMORA_LOG_WARN(TARGET, "agent-cli: {}", (*aside)->line);
        // Another owner's cache (a run as root left it) is named and left as it is: what is
        // found stays in memory, and persist writes nothing over it.
        if (refused(*file))
            return;
        auto text = velmora::base::read_file(*file, MAX_CACHE_BYTES);
        if (!text) {
            if (text.error() == std::errc::file_too_large)
                VELMORA_LOG_WARN(TARGET, "agent-cli: ignoring {}: larger than {} bytes", file->string(), MAX_CACHE_BYTES);
            return;
        }
        auto read = parse(*text);
        if (!read) {
            VELMORA_LOG_WARN(TARGET, "agent-cli: ignoring {}: {}", file->string(), read.error());
            return;
        }
        if (read->schema != SCHEMA)
            return;
        if (!state.login)
            state.login = read->login;
        for (auto& [name, program] : read->programs)
            state.programs.try_emplace(name, std::move(program));
    }

    // Whether the cache file is one brevon may not use; told and logged the first time.
    static bool refused(fs::path const& file)
    {
        auto const why = velmora::base::not_ours(file, velmora::base::EntryKind::File);
        if (why && velmora::base::tell_not_ours(velmora::base::DamagedStore::Cache, file, *why))
            VELMORA_LOG_WARN(TARGET, "agent-cli: {}; the detect cache is kept in memory only", *why);
        return why.has_value();
    }

    void persist()
    {
        auto const file = path();
        if (!file || refused(*file))
            return;
        state.schema = SCHEMA;
        auto fail = [&](std::string const& why) { VELMORA_LOG_WARN(TARGET, "agent-cli: cannot write {}: {}", file->string(), why); };
        std::error_code error;
        fs::create_directories(file->parent_path(), error);
        if (error)
            return fail(error.message());
        json text = json::object();
        text["schema"] = SCHEMA;
        auto path_list = [&](std::vector<fs::path> const& list, bool& ok) {
            json out = json::array();
            for (auto const& item : list) {
                ok = ok && velmora::base::is_valid_utf8(item.native());
                out.push_back(item.string());
            }
            return out;
        };
        bool ok = true;
        if (state.login) {
            json extra = json::array();
            for (auto const& [name, value] : state.login->extra_env)
                extra.push_back(json::array({ name, value }));
            text["loginEnv"] = { { "dirs", path_list(state.login->dirs, ok) }, { "extraEnv", std::move(extra) } };
        } else {
            text["loginEnv"] = nullptr;
        }
        json programs = json::object();
        for (auto const& [name, program] : state.programs) {
            ok = ok && velmora::base::is_valid_utf8(program.exe.native());
            programs[name] = { { "exe", program.exe.string() }, { "launcher", launcher_json(program.launcher) },
                { "source", locate::source_name(program.source) }, { "pathPrepend", path_list(program.path_prepend, ok) },
                { "mtimeMs", program.mtime_ms ? json(*program.mtime_ms) : json(nullptr) },
                { "version", program.version ? json(*program.version) : json(nullptr) } };
        }
        text["programs"] = std::move(programs);
        if (!ok)
            return fail("path contains invalid UTF-8 characters");
        // The person's own, as every state file is (owner-only, whole or not at all).
        velmora::base::AtomicWriteOptions options;
        options.temp_path = fs::path(*file).replace_extension("json.tmp");
        if (auto written = velmora::base::write_file_atomically(*file, text.dump(2), options); !written)
            fail(written.error().message());
    }

    std::vector<fs::path> dirs(locate::BaseDirs const& base) const
    {
        return state.login ? locate::search_dirs(base, state.login->dirs) : locate::search_dirs(base);
    }

    bool valid(CachedProgram const& entry, Program const& program, locate::BaseDirs const& base) const
    {
        if (entry.source != locate::Source::Path && locate::find_in(dirs(base), program.name))
            return false;
        if (!entry.mtime_ms || mtime_ms(entry.exe) != entry.mtime_ms)
            return false;
        if (!locate::is_executable(entry.exe))
            return false;
        if (auto const* node = std::get_if<locate::Node>(&entry.launcher)) {
            std::error_code error;
            if (!locate::is_executable(node->node) || !fs::is_regular_file(node->script, error))
                return false;
        }
        return true;
    }

    std::optional<CachedProgram> lookup(Program const& program, locate::BaseDirs const& base, bool& dirty, bool may_probe_shell)
    {
        std::string const name(program.name);
        std::optional<CachedProgram> old;
        if (auto it = state.programs.find(name); it != state.programs.end()) {
            old = it->second;
            if (valid(it->second, program, base))
                return it->second;
            state.programs.erase(it);
            dirty = true;
        }
        auto located = locate::locate_any(program, dirs(base), base.roots);
        if (!located && may_probe_shell && !state.login) {
            state.login = probe->login_env();
            state.login_refreshed = true;
            dirty = true;
            located = locate::locate_any(program, dirs(base), base.roots);
        }
        if (!located)
            return std::nullopt;
        CachedProgram entry { located->exe, located->launcher, located->source, located->path_prepend, mtime_ms(located->exe), {} };
        if (old && same_path(old->exe, entry.exe) && old->mtime_ms == entry.mtime_ms)
            entry.version = old->version;
        state.programs[name] = entry;
        dirty = true;
        return entry;
    }

    void full_scan()
    {
        state.login = probe->login_env();
        state.login_refreshed = true;
        auto const base = probe->base_dirs();
        auto const search = dirs(base);
        struct Found {
            std::string name;
            locate::Located located;
            std::optional<std::string> version;
        };
        std::vector<Found> found;
        for (auto const& program : Program::all()) {
            auto located = locate::locate_any(program, search, base.roots);
            if (!located) {
                state.programs.erase(std::string(program.name));
                continue;
            }
            found.push_back({ std::string(program.name), *located, std::nullopt });
        }
        // The version probes run side by side, each under its own time-out.
        std::vector<std::unique_ptr<velmora::base::Thread>> probes;
        for (auto& item : found) {
            auto const version = [&, this] {
                auto const start = resolved(item.located.exe, item.located.launcher, item.located.path_prepend, search, state.login);
                item.version = probe->version(start, *Program::parse(item.name));
            };
            if (auto running = velmora::base::Thread::spawn({ .name = "agent-version" }, version))
                probes.push_back(std::move(running));
            else
                version();
        }
        for (auto& running : probes)
            running->join();
        for (auto& item : found)
            state.programs[item.name] = CachedProgram { item.located.exe, item.located.launcher, item.located.source,
                item.located.path_prepend, mtime_ms(item.located.exe), item.version };
        persist();
    }

    static void refill_in_background(std::shared_ptr<Impl> const& self)
    {
        if (!self->background_refill || !self->state.login || self->state.login_refreshed)
            return;
        if (self->refill_started.exchange(true))
            return;
        std::lock_guard lock(self->refill_lock);
        self->refill = velmora::base::Thread::spawn({ .name = "agent-refill" }, [weak = std::weak_ptr<Impl>(self), probe = self->probe] {
            auto env = probe->login_env();
            auto impl = weak.lock();
            if (!impl)
                return;
            std::lock_guard state_lock(impl->state_lock);
            if (impl->state.login_refreshed)
                return;
            impl->state.login = std::move(env);
            impl->state.login_refreshed = true;
            impl->persist();
        });
    }
};

std::string to_json_text(std::vector<ProgramStatus> const& rows)
{
    json out = json::array();
    for (auto const& row : rows) {
        out.push_back({ { "program", row.program }, { "found", row.found }, { "path", row.path ? json(*row.path) : json(nullptr) },
            { "launcher", row.launcher ? launcher_info(*row.launcher) : json(nullptr) },
            { "source", row.source ? json(locate::source_name(*row.source)) : json(nullptr) },
            { "version", row.version ? json(*row.version) : json(nullptr) }, { "searched", row.searched } });
    }
    return out.dump();
}

locate::BaseDirs SystemProbe::base_dirs() { return locate::base_dirs(); }
LoginEnv SystemProbe::login_env() { return locate::login_env(); }
std::optional<std::string> SystemProbe::version(Resolved const& resolved, Program const& program)
{
    return locate::probe_version(resolved, { std::string(program.version_args) });
}

std::optional<std::uint64_t> mtime_ms(fs::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

Resolved resolved(fs::path const& exe, locate::Launcher const& launcher, std::vector<fs::path> const& prepend,
    std::vector<fs::path> const& dirs, std::optional<LoginEnv> const& login)
{
    std::vector<fs::path> all = prepend;
    all.insert(all.end(), dirs.begin(), dirs.end());
    std::string path;
    for (auto const& dir : locate::dedup(all)) {
        if (locate::display(dir).find(':') != std::string::npos)
            continue;
        if (!path.empty())
            path += ':';
        path += dir.string();
    }
    return Resolved { exe, path, login ? login->extra_env : std::vector<std::pair<std::string, std::string>> {}, launcher };
}

Detector::Detector(std::shared_ptr<Probe> probe, bool background_refill)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->probe = std::move(probe);
    m_impl->background_refill = background_refill;
}

Detector::~Detector() { wait_for_refill(); }

void Detector::set_cache_path(fs::path path)
{
    std::lock_guard lock(m_impl->path_lock);
    if (!m_impl->cache_path)
        m_impl->cache_path = std::move(path);
}

std::optional<fs::path> Detector::cache_path() const { return m_impl->path(); }

std::vector<ProgramStatus> Detector::detect(std::optional<std::vector<std::string>> const& names, bool refresh)
{
    std::vector<Program const*> list;
    if (!names) {
        for (auto const& program : Program::all())
            list.push_back(&program);
    } else {
        for (auto const& name : *names) {
            auto const* program = Program::parse(name);
            if (program && std::ranges::find(list, program) == list.end())
                list.push_back(program);
        }
    }
    auto& impl = *m_impl;
    std::lock_guard lock(impl.state_lock);
    impl.load();
    if (refresh)
        impl.full_scan();
    else
        Impl::refill_in_background(m_impl);
    auto const base = impl.probe->base_dirs();
    bool dirty = false;
    std::vector<ProgramStatus> rows;
    for (auto const* program : list) {
        auto entry = impl.lookup(*program, base, dirty, true);
        auto const search = impl.dirs(base);
        ProgramStatus row;
        row.program = std::string(program->name);
        for (auto const& dir : search)
            row.searched.push_back(locate::display(dir));
        if (entry) {
            row.found = true;
            row.path = locate::display(entry->exe);
            row.launcher = entry->launcher;
            row.source = entry->source;
            row.version = entry->version;
        } else if (auto found = locate::find_in(search, program->name)) {
            row.path = locate::display(*found);
        }
        rows.push_back(std::move(row));
    }
    if (dirty)
        impl.persist();
    return rows;
}

std::expected<Resolved, AgentError> Detector::resolve(Program const& program, std::optional<std::string> const& program_path)
{
    auto& impl = *m_impl;
    std::lock_guard lock(impl.state_lock);
    impl.load();
    Impl::refill_in_background(m_impl);
    auto const base = impl.probe->base_dirs();
    auto const search = impl.dirs(base);
    std::string trimmed = program_path.value_or("");
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n\v\f"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n\v\f") + 1);
    if (!trimmed.empty()) {
        auto located = VELMORA_TRY(locate::locate_path(trimmed, search));
        return resolved(located.exe, located.launcher, located.path_prepend, search, impl.state.login);
    }
    bool dirty = false;
    auto entry = impl.lookup(program, base, dirty, false);
    if (dirty)
        impl.persist();
    if (entry)
        return resolved(entry->exe, entry->launcher, entry->path_prepend, search, impl.state.login);
    auto located = VELMORA_TRY(locate::locate_any(program, search, base.roots));
    return resolved(located.exe, located.launcher, located.path_prepend, search, impl.state.login);
}

void Detector::warm_up()
{
    std::lock_guard lock(m_impl->state_lock);
    m_impl->load();
    m_impl->full_scan();
}

void Detector::wait_for_refill()
{
    std::unique_ptr<velmora::base::Thread> refill;
    {
        std::lock_guard lock(m_impl->refill_lock);
        refill = std::move(m_impl->refill);
    }
    if (refill)
        refill->join();
}

Detector& global()
{
    // Never destroyed: a refill or a session start may still use it while the process ends.
    static auto* instance = new Detector(std::make_shared<SystemProbe>(), true);
    return *instance;
}

}
