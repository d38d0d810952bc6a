// Serving package files and building page documents.
//
// Ranges of a 1 GiB sparse file must cost the same as ranges of a small one: the handler names
// the file and the range and never reads it. Page documents are built by plain text search,
// so their cost must grow linearly with the page's size (checked over 1 to 5 MB).

#include <velmora/nyapp/package/package_host.h>
#include <velmora/nyapp/package/page_document.h>
#include <velmora/nyapp/package/scheme_handler.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace velmora::nyapp;

class BenchHost final : public PackageHost {
public:
    BenchHost()
    {
        std::string pattern = (fs::temp_directory_path() / "nyapp-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        fs::create_directories(m_root / "nyapp" / "media");
        fs::create_directories(m_root / "userdata");
        fs::create_directories(m_root / "usercache");
        // 1 GiB of holes: no disk blocks, and nothing to read if anyone tried.
        int const fd = ::open((m_root / "nyapp/media/huge.mp4").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, std::int64_t { 1 } << 30) != 0)
            std::abort();
        ::close(fd);
    }
    ~BenchHost() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    void write_page(std::string const& name, std::string const& html) const { std::ofstream(m_root / "nyapp" / name, std::ios::binary) << html; }

    std::string app_id() const override { return "app.bench"; }
    fs::path nyapp_dir() const override { return m_root / "nyapp"; }
    fs::path user_data_dir() const override { return m_root / "userdata"; }
    fs::path user_cache_dir() const override { return m_root / "usercache"; }
    bool is_builtin_bundle() const override { return false; }
    std::optional<fs::path> synced_dev_root() const override { return std::nullopt; }
    std::optional<fs::path> dev_bundle_root() const override { return std::nullopt; }
    std::expected<fs::path, NyAppError> resolve_accessible_path(std::string_view path) const override
    {
        if (path.starts_with('/'))
            return std::unexpected(NyAppError::resource_not_found("Access denied"));
        return nyapp_dir() / std::string(path);
    }
    std::expected<fs::path, NyAppError> resolve_ny_path_uri(std::string_view uri) const override
    {
        return std::unexpected(NyAppError::resource_not_found(std::string(uri)));
    }
    std::expected<fs::path, NyAppError> resolve_plugin_resource_path(std::string_view id, std::string_view) const override
    {
        return std::unexpected(NyAppError(NyAppError::Kind::PluginNotConfigured, std::string(id)));
    }
    std::expected<std::string, NyAppError> read_bytes(std::string_view path) const override
    {
        std::ifstream in(nyapp_dir() / std::string(path), std::ios::binary);
        if (!in)
            return std::unexpected(NyAppError::resource_not_found(std::string(path)));
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::expected<std::string, velmora::platform::PlatformError> read_asset(std::string_view path) const override
    {
        return std::unexpected(velmora::platform::PlatformError::asset_not_found(std::string(path)));
    }

private:
    fs::path m_root;
};

BenchHost const& host()
{
    static BenchHost const instance;
    return instance;
}

void BM_ServeRangeOfHugeFile(benchmark::State& state)
{
    auto const& app = host();
    std::uint64_t offset = 0;
    for (auto _ : state) {
        // Walk the whole gibibyte in 4 MiB windows, as a media element seeking through it would.
        auto const range = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + (4 << 20) - 1);
        auto response = handle_velmora_request(app, { "ny://nyapp/media/huge.mp4", range });
        if (response.status != 206 || !std::holds_alternative<FileRangeBody>(response.body))
            state.SkipWithError("range not served by path");
        benchmark::DoNotOptimize(response);
        offset = (offset + (std::uint64_t { 4 } << 20)) % (std::uint64_t { 1 } << 30);
    }
}
BENCHMARK(BM_ServeRangeOfHugeFile);

void BM_ServeSuffixOfHugeFile(benchmark::State& state)
{
    auto const& app = host();
    for (auto _ : state) {
        auto response = handle_velmora_request(app, { "ny://nyapp/media/huge.mp4", "bytes=-65536" });
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_ServeSuffixOfHugeFile);

// A page of about `bytes` bytes: ordinary markup, many meta elements (each one the policy pass
// must look at), scripts and comments (which the bootstrap search must skip).
std::string page_of_size(std::size_t bytes)
{
    std::string html = "<!DOCTYPE html>\n<html>\n<head>\n<title>big</title>\n";
    std::string const chunk = "<meta name=\"k\" content=\"v\">\n<!-- note -->\n<div class=\"row\"><span>text</span></div>\n"
                              "<script>var a = '<b>' + 1;</script>\n<style>.x{color:red}</style>\n";
    while (html.size() < bytes)
        html += chunk;
    html += "</head>\n<body>\n<script data-velmora-bridge-runtime=\"v3-bootstrap\" src=\"ny://assets/bridge-runtime.js\"></script>\n</body>\n</html>\n";
    return html;
}

void BM_GeneratePageDocument(benchmark::State& state)
{
    auto const& app = host();
    auto const size = static_cast<std::size_t>(state.range(0));
    auto const name = "page-" + std::to_string(size) + ".html";
    app.write_page(name, page_of_size(size));
    auto const environment = PageEnvironment { "en-US", HostClass::Desktop, false, false };
    for (auto _ : state) {
        auto html = generate_page_html(app, name, "nonce", environment);
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GeneratePageDocument)->DenseRange(1 << 20, 5 << 20, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}
