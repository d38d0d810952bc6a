#include "bridge.h"

#include <airkan/store.h>
#include <pelidu/crypto.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/host/error.h>
#include <velmora/host/observe.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdlib>
#include <mutex>

namespace brevon::tv_bridge {

velmora::script::ScriptError BridgeError::script() const
{
    return velmora::script::ScriptError::with_code("E_ERROR", message());
}

std::unexpected<BridgeError> err(std::string code, std::string detail)
{
    return std::unexpected(BridgeError { std::move(code), std::move(detail) });
}

std::string code_of_kind(std::string_view kind_name)
{
    std::string code = "E_TV";
    for (char c : kind_name) {
        if (c >= 'A' && c <= 'Z')
            code += '_';
        code += velmora::base::to_ascii_upper(c);
    }
    return code;
}

BridgeError from_kan(airkan::error::Error const& error)
{
    if (error.kind() == airkan::error::ErrorKind::NotPaired)
        return { "E_TV_UNAUTHORIZED", error.message() };
    return { code_of_kind(airkan::error::kind_name(error.kind())), error.message() };
}

BridgeError from_adb(pelidu::error::Error const& error)
{
    return { code_of_kind(pelidu::error::kind_name(error.kind())), error.message() };
}

BridgeError from_framework(velmora::error::Error const& error) { return { "E_TV_IO", error.to_string() }; }

Network parse_network(std::string_view text)
{
    Network net;
    net.confined = true;
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(text);
    if (!parsed.is_object())
        return net;
    try {
        for (auto const& host : parsed.value("hosts", nlohmann::json::array()))
            if (auto ip = airkan::store::parse_ip(host.get<std::string>()))
                net.hosts.push_back(*ip);
        if (parsed.contains("adbPorts"))
            net.adb_ports = parsed["adbPorts"].get<std::vector<std::uint16_t>>();
        net.control_port = parsed.value("controlPort", net.control_port);
        net.install_port = parsed.value("installPort", net.install_port);
        net.data_port = parsed.value("dataPort", net.data_port);
    } catch (nlohmann::json::exception const&) {
        return Network { .hosts = {}, .confined = true };
    }
    return net;
}

Network const& network()
{
    static Network const net = [] {
        char const* text = std::getenv("BREVON_TV_NETWORK");
        return text ? parse_network(text) : Network {};
    }();
    return net;
}

airkan::client::ProtocolTexts parse_protocol_texts(std::string_view app_json)
{
    airkan::client::ProtocolTexts texts;
    auto const config = velmora::json::parse_lenient<nlohmann::json>(app_json);
    if (!config.is_object())
        return texts;
    auto const found = config.find("tvProtocol");
    if (found == config.end() || !found->is_object())
        return texts;
    auto const text = [&](char const* key) {
        auto const member = found->find(key);
        return member != found->end() && member->is_string() ? member->get<std::string>() : std::string();
    };
    texts.derivation_text = text("derivationText");
    texts.signing_key = text("signingKey");
    texts.capture_token = text("captureToken");
    return texts;
}

airkan::client::ProtocolTexts configured_protocol_texts()
{
    auto platform = velmora::nyapp::get_platform();
    if (!platform)
        return {};
    auto config = platform->read_asset("app.json");
    return config ? parse_protocol_texts(*config) : airkan::client::ProtocolTexts {};
}

Result<std::filesystem::path> state_path(std::string_view file)
{
    auto dir = velmora::app::state_dir();
    if (!dir)
        return std::unexpected(from_framework(dir.error()));
    return *dir / file;
}

namespace {

// A process-wide client made once: a failed creation stores nothing, so the next call tries
// again; concurrent first callers wait for the one creating it.
template<typename T>
struct ClientSlot {
    std::mutex lock;
    std::optional<T> client;

    Result<T> get(auto&& make)
    {
        std::lock_guard guard(lock);
        if (!client) {
            auto made = VELMORA_TRY(make());
            client = std::move(made);
        }
        return *client;
    }
};

}

Result<airkan::client::Client> kan()
{
    static auto* slot = new ClientSlot<airkan::client::Client>;
    return slot->get([]() -> Result<airkan::client::Client> {
        auto path = VELMORA_TRY(state_path("airkan.json"));
        auto const& net = network();
        airkan::client::ClientBuilder builder;
        builder.request_timeout = std::chrono::seconds(5);
        builder.connect_timeout = std::chrono::seconds(3);
        builder.upload_timeout = std::chrono::seconds(600);
        builder.probe_timeout = std::chrono::milliseconds(1500);
        builder.store = std::make_shared<airkan::store::FileStore>(path);
        builder.probe_concurrency = std::max<std::size_t>(sweep_budget(), 1);
        builder.control_port = net.control_port;
        builder.install_port = net.install_port;
        builder.data_port = net.data_port;
        builder.texts = configured_protocol_texts();
        auto client = builder.build();
        if (!client)
            return std::unexpected(from_kan(client.error()));
        return *client;
    });
}

Result<pelidu::client::Client> adb()
{
    static auto* slot = new ClientSlot<pelidu::client::Client>;
    return slot->get([]() -> Result<pelidu::client::Client> {
        auto path = VELMORA_TRY(state_path("adbkey"));
        auto key = pelidu::crypto::KeyPair::load_or_create(path);
        if (!key)
            return std::unexpected(from_adb(key.error()));
        return pelidu::client::Client(*key);
    });
}

std::size_t budget_from(std::optional<std::uint64_t> soft, std::optional<std::uint64_t> raised)
{
    if (!soft)
        return 256;
    std::uint64_t limit = raised ? *raised : *soft;
    std::uint64_t budget = (limit < 128 ? 0 : limit - 128) / 2;
    return std::size_t(std::clamp<std::uint64_t>(budget, 16, 256));
}

std::size_t sweep_budget()
{
    static std::size_t const budget = [] {
        rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return budget_from(std::nullopt, std::nullopt);
        std::optional<std::uint64_t> raised;
        if (limit.rlim_cur <= 4095) {
            rlimit wanted = limit;
            wanted.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
            if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0)
                raised = wanted.rlim_cur;
        }
        return budget_from(limit.rlim_cur, raised);
    }();
    return budget;
}

void on_host(std::move_only_function<void()> job)
{
    // Without an executor the job is dropped, and with it the promise it would have settled,
    // which then rejects as dropped.
    if (auto executor = velmora::base::host_executor())
        executor->spawn_blocking(std::move(job));
}

}
