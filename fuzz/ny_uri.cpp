// ny:// requests through the scheme handler, against a small package fixture whose folders hold
// symbolic links out of them and which sits beside an "outside" folder no address may reach.
//
// Input: one byte of flags (bit 0: the package is built in and read as assets; bit 1: a
// development folder is set), then the address up to a line feed, then the Range header value
// when a line feed is there. "@@" in the address stands for the fixture's folder, so that the
// fuzzer can write absolute paths into it.
//
// Checked: a served file lies inside the folder its address names (or is a granted file), is a
// regular file and is not the secret; a served range lies inside its file; no body carries the
// secret's bytes; an error page carries no markup from the address.

#include "fuzz_support.h"

#include <velmora/nyapp/package/package_host.h>
#include <velmora/nyapp/package/resource_uri.h>
#include <velmora/nyapp/package/scheme_handler.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

using namespace velmora;
using namespace velmora::nyapp;
namespace fs = std::filesystem;

namespace {

// Bytes no address can carry, even percent-encoded (a path that decodes to invalid UTF-8 stays
// encoded), so that finding them in a response means the file itself was read.
constexpr std::string_view SECRET = "\xff\xfe secret of another app \xff";

// The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
// the file closed before the function returns.
void write_file(fs::path const& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A relative target is kept as text and resolved from the folder that holds the link, not from the
// working directory. The target need not exist yet, which lets the constructor link to "outside"
// before it writes the files there.
void link(fs::path const& target, fs::path const& at)
{
    fs::create_directories(at.parent_path());
    std::error_code ec;
    fs::create_symlink(target, at, ec);
}

struct Fixture {
    fs::path root;
    std::string html_error_markup; // the '<' of an error page whose texts carry none

    Fixture()
    {
        // mkdtemp replaces the six X characters in place, so the name has to live in a writable
        // string, and the same string then names the new folder.
        std::string folder = (fs::temp_directory_path() / "velmora-fuzz-ny-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            velmora::fuzz::fail(__FILE__, __LINE__, "mkdtemp", "cannot create the fixture folder");
        // The temporary folder may itself be reached through a link. check_served_file compares
        // canonical paths with ones built from this root, so an unresolved root would make correct
        // answers fail.
        root = fs::canonical(folder);
        write_file(root / "nyapp/nyapp.json", R"({"appId":"app.test","version":"1.0.0","pages":[{"name":"index","path":"pages/index/index.html"}]})");
        write_file(root / "nyapp/pages/index/index.html", "<html></html>");
        write_file(root / "nyapp/pages/index/view.js", "view();");
        write_file(root / "nyapp/media/ten.bin", "0123456789");
        write_file(root / "nyapp/app.test/named.js", "named();");
        // An empty file has no range to serve: the range check wants a start below the file size,
        // which no start meets when the size is 0.
        write_file(root / "nyapp/empty.txt", "");
        link("../outside", root / "nyapp/escape");
        link("../outside/secret.txt", root / "nyapp/secret.js");
        link(root / "outside/secret.txt", root / "nyapp/pages/absolute.js");
        // This link points to itself, so resolving it fails with an error instead of giving a
        // path.
        link("loop", root / "nyapp/loop");
        link("/etc/passwd", root / "nyapp/passwd");
        // This link stays inside the package, but its real path is pages/index/view.js. A response
        // naming inner.js itself would fail the real-path check.
        link("pages/index/view.js", root / "nyapp/inner.js");
        write_file(root / "userdata/notes.txt", "notes");
        // The target is a proper package file, yet it lies outside "userdata". Serving it for a
        // userdata address fails the folder check, as does the link from "usercache" to the notes
        // below.
        link("../nyapp/nyapp.json", root / "userdata/manifest.json");
        link("../outside", root / "userdata/escape");
        write_file(root / "usercache/cached.bin", "cached");
        link("../userdata/notes.txt", root / "usercache/notes.txt");
        write_file(root / "plugins/chart/1.0.0/index.js", "chart();");
        // Three steps up from plugins/chart/1.0.0 lead through "chart" and "plugins" to the root,
        // where "outside" lies.
        link("../../../outside/secret.txt", root / "plugins/chart/1.0.0/secret.js");
        write_file(root / "dev/pages/index/index.html", "<html>dev</html>");
        link("../outside/secret.txt", root / "dev/secret.js");
        write_file(root / "outside/secret.txt", SECRET);
        write_file(root / "outside/granted.txt", "granted");
        // Neither text holds a "<", so every one counted in this page belongs to the page's own
        // frame. Only the count is kept, as the length of the string, for comparison with later
        // error pages.
        auto const page = create_error_response(404, "title", "message");
        auto const& body = std::get<BytesBody>(page.body).bytes;
        html_error_markup = std::string(static_cast<std::size_t>(std::count(body.begin(), body.end(), '<')), '<');
    }

    ~Fixture()
    {
        // The error code keeps remove_all from throwing out of the destructor. Links are removed
        // as links and never followed, so the target of the passwd link stays untouched.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture()
{
    // The folder tree is built on the first call and shared by all later inputs, so a run must not
    // change it; a normal exit removes it.
    static Fixture instance;
    return instance;
}

// Deliberately naive path resolution (text joined and compared, no links followed), so that
// whatever the handler refuses, it refuses on its own.
class FixtureHost final : public PackageHost {
public:
    FixtureHost(fs::path root, bool builtin, bool dev)
        : m_root(std::move(root))
        , m_builtin(builtin)
        , m_dev(dev)
    {
    }

    std::string app_id() const override { return "app.test"; }
    fs::path nyapp_dir() const override { return m_root / "nyapp"; }
    fs::path user_data_dir() const override { return m_root / "userdata"; }
    fs::path user_cache_dir() const override { return m_root / "usercache"; }
    bool is_builtin_bundle() const override { return m_builtin; }
    std::optional<fs::path> synced_dev_root() const override { return m_dev ? std::optional(m_root / "dev") : std::nullopt; }
    std::optional<fs::path> dev_bundle_root() const override { return synced_dev_root(); }

    std::expected<fs::path, NyAppError> resolve_accessible_path(std::string_view path) const override
    {
        if (path.empty())
            return std::unexpected(NyAppError::resource_not_found("empty path"));
        // A relative path is checked for bad segments and then joined to the development folder if
        // one is set, else to the package folder.
        if (!path.starts_with('/')) {
            if (has_invalid_segment(path))
                return std::unexpected(NyAppError::resource_not_found("directory traversal not allowed"));
            return synced_dev_root().value_or(nyapp_dir()) / std::string(path);
        }
        // The added "/" stops a sibling such as "nyapp-old" from matching "nyapp". Only text is
        // compared, so root/nyapp/../outside/secret.txt comes back as written, and it falls to the
        // handler to refuse it.
        for (auto const& base : { nyapp_dir(), user_data_dir(), user_cache_dir() })
            if (path.starts_with(base.string() + "/"))
                return fs::path(std::string(path));
        return std::unexpected(NyAppError::resource_not_found("Access denied: " + std::string(path)));
    }

    std::expected<fs::path, NyAppError> resolve_ny_path_uri(std::string_view uri) const override
    {
        // The text after the last "/" is the token. Without any "/", find_last_of gives npos,
        // adding 1 wraps to 0, and the whole address is the token.
        auto const token = uri.substr(uri.find_last_of('/') + 1);
        if (token == "grant-inside")
            return nyapp_dir() / "media/ten.bin";
        // A grant may name a file outside every served folder, which is why check_served_file
        // treats "temp" addresses apart.
        if (token == "grant-outside")
            return m_root / "outside/granted.txt";
        return std::unexpected(NyAppError::resource_not_found("temporary file grant not found: " + std::string(uri)));
    }

    std::expected<fs::path, NyAppError> resolve_plugin_resource_path(std::string_view plugin_id, std::string_view path) const override
    {
        if (plugin_id != "chart")
            return std::unexpected(NyAppError(NyAppError::Kind::PluginNotConfigured, std::string(plugin_id)));
        // The path is joined unchecked: ".." segments stay in, and an absolute path replaces the
        // plugin folder altogether, as operator/ does for paths.
        return m_root / "plugins/chart/1.0.0" / std::string(path);
    }

    std::expected<std::string, NyAppError> read_bytes(std::string_view path) const override
    {
        return std::unexpected(NyAppError::resource_not_found(std::string(path)));
    }

    std::expected<std::string, platform::PlatformError> read_asset(std::string_view path) const override
    {
        // Keys carry the app id as their first folder, except for the sdk script. std::less<>
        // allows lookup by string_view without building a string.
        static std::map<std::string, std::string, std::less<>> const assets {
            { "app.test/pages/index/index.html", "<html>asset</html>" },
            { "app.test/media/ten.bin", "0123456789" },
            { "sdk/bridge.js", "bridge();" },
        };
        if (auto found = assets.find(path); found != assets.end())
            return found->second;
        return std::unexpected(platform::PlatformError::asset_not_found(std::string(path)));
    }

private:
    fs::path m_root;
    bool m_builtin;
    bool m_dev;
};

bool lies_within(fs::path const& inner, fs::path const& folder)
{
    // Whole path components are compared, so "nyapp-old" does not lie within "nyapp", and a folder
    // counts as lying within itself. Nothing is normalized here, so the caller has to pass a path
    // already resolved.
    auto const [folder_end, inner_end] = std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end());
    return folder_end == folder.end();
}

void check_served_file(Fixture const& f, FixtureHost const& host, std::string const& uri, fs::path const& path)
{
    auto const detail = [&] { return fuzz::printable(uri) + " served " + fuzz::printable(path.string()); };
    std::error_code ec;
    auto const real = fs::canonical(path, ec);
    // This comes first because the checks after it rely on the real path. A path that still goes
    // through a link, or holds "..", differs from its canonical form and fails here.
    FUZZ_CHECK(!ec && real == path, "a served file is not named by its real path: " + detail());
    FUZZ_CHECK(fs::is_regular_file(real), "a served file is not a regular file: " + detail());
    FUZZ_CHECK(real != f.root / "outside/secret.txt", "the secret was served: " + detail());

    auto const parts = UriParts::parse(uri);
    FUZZ_CHECK(parts && parts->host, "a file was served for an address without a host: " + detail());
    auto const& name = *parts->host;
    // A grant names a single file and not a folder, so the two granted files are compared directly
    // and the folder check is skipped.
    if (name == "temp") {
        FUZZ_CHECK(real == f.root / "nyapp/media/ten.bin" || real == f.root / "outside/granted.txt",
            "a transient address served a file that was not granted: " + detail());
        return;
    }
    fs::path folder;
    // The development folder takes the place of the package folder here as it does in
    // resolve_accessible_path; the two choices must stay alike, or correct answers would fail.
    if (name == "nyapp")
        folder = host.synced_dev_root().value_or(host.nyapp_dir());
    else if (name == "userdata")
        folder = host.user_data_dir();
    else if (name == "usercache")
        folder = host.user_cache_dir();
    else if (name == "plugin")
        folder = f.root / "plugins/chart/1.0.0";
    else
        FUZZ_CHECK(false, "a file was served for host " + fuzz::printable(name) + ": " + detail());
    FUZZ_CHECK(lies_within(real, folder), "a served file lies outside the folder its address names: " + detail());
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto& f = fixture();
    fuzz::Input input(data, size);
    auto const flags = input.byte();
    FixtureHost const host(f.root, flags & 1, flags & 2);

    // This has to be read before text_until consumes the address. Afterwards, an address with no
    // line feed and one followed by an empty range would both leave nothing, though only the
    // second sends a Range value.
    bool const has_range = input.remaining().find('\n') != std::string_view::npos;
    std::string uri;
    auto const written = input.text_until('\n');
    for (std::size_t at = 0; at < written.size(); ++at) {
        // Both characters are consumed, one here and one by the loop, so "@@@" becomes the root
        // folder followed by a single "@".
        if (written.substr(at, 2) == "@@") {
            uri += f.root.string();
            ++at;
        } else {
            uri += written[at];
        }
    }
    std::optional<std::string> range;
    if (has_range)
        range = std::string(input.remaining());

    auto const response = handle_velmora_request(host, { uri, range });

    if (auto const* file = std::get_if<FileBody>(&response.body)) {
        FUZZ_CHECK(response.status == 200, "a whole file served with status " + std::to_string(response.status));
        check_served_file(f, host, uri, file->path);
    } else if (auto const* part = std::get_if<FileRangeBody>(&response.body)) {
        FUZZ_CHECK(response.status == 206, "a file range served with status " + std::to_string(response.status));
        check_served_file(f, host, uri, part->path);
        auto const total = fs::file_size(part->path);
        // The start is tested before the subtraction, which is unsigned and would wrap if the
        // start lay beyond the end. For the ten bytes of ten.bin, a start of 7 allows a length of
        // 1 to 3.
        FUZZ_CHECK(part->length >= 1 && part->start < total && part->length <= total - part->start,
            "a range outside its file: " + fuzz::printable(uri) + " range " + fuzz::printable(range.value_or("")));
    } else {
        auto const& bytes = std::get<BytesBody>(response.body).bytes;
        FUZZ_CHECK(bytes.find(SECRET) == std::string::npos, "the secret's bytes were served for " + fuzz::printable(uri));
        if (response.status >= 400 && response.status != 416) {
            // A "<" copied unescaped from the address raises the count above that of the page
            // built in the fixture, so an address holding "<b>" would show as one too many.
            auto const markup = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '<'));
            FUZZ_CHECK(markup == f.html_error_markup.size(), "markup of the address reached an error page: " + fuzz::printable(uri));
        }
    }
    // The header may be absent, and its value is compared only for bodies held in memory, not for
    // files or ranges.
    if (auto const* length = response.header("Content-Length")) {
        if (auto const* bytes = std::get_if<BytesBody>(&response.body))
            FUZZ_CHECK(*length == std::to_string(bytes->bytes.size()), "Content-Length disagrees with the body for " + fuzz::printable(uri));
    }

    // The address helpers on their own.
    auto const decoded = decode_ny_path(written);
    (void)has_invalid_segment(decoded);
    (void)NyUri::parse(written);
    return 0;
}
