#pragma once

// The bridge's spine: its errors, the target a device resolves to, the device record, the two
// process-wide protocol clients and the sweep budget.

#include <airkan/client.h>
#include <airkan/error.h>
#include <pelidu/client.h>
#include <pelidu/device.h>
#include <pelidu/error.h>

#include <velmora/json/value.h>
#include <velmora/script/engine/error.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::error {
class Error;
}

namespace brevon::tv_bridge {

inline constexpr std::string_view LOG_TARGET = "brevon_tv_bridge";

// A failure as scripts see it: "{code}: {detail}" as the message of an Error whose code is
// E_ERROR, so that scripts read the bridge code from the start of the message.
struct BridgeError {
    std::string code;
    std::string detail;

    std::string message() const { return code + ": " + detail; }
    velmora::script::ScriptError script() const;
    friend bool operator==(BridgeError const&, BridgeError const&) = default;
};

template<typename T>
using Result = std::expected<T, BridgeError>;

std::unexpected<BridgeError> err(std::string code, std::string detail);
// "E_TV" and the kind's name with "_" before each capital, letters upper-cased.
std::string code_of_kind(std::string_view kind_name);
BridgeError from_kan(airkan::error::Error const& error);
BridgeError from_adb(pelidu::error::Error const& error);
BridgeError from_framework(velmora::error::Error const& error);

// Which transport and which shared handle every operation of one device uses.
struct Target {
    std::variant<airkan::client::Tv, pelidu::device::Device> handle;

    bool is_adb() const { return std::holds_alternative<pelidu::device::Device>(handle); }
    std::string_view transport() const { return is_adb() ? "adb" : "airkan"; }
    pelidu::device::Device const* adb() const { return std::get_if<pelidu::device::Device>(&handle); }
    airkan::client::Tv const* kan() const { return std::get_if<airkan::client::Tv>(&handle); }
};

// One television found by a scan.
struct TvDevice {
    Target target;
    std::vector<velmora::json::Value> endpoints;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::shared_ptr<std::atomic<bool>> authorized;
    bool unresponsive = false;
};

// Where discovery looks and which ports the clients use. The defaults are the protocols'; the
// environment variable BREVON_TV_NETWORK (a JSON object with "hosts", "adbPorts",
// "controlPort", "installPort" and "dataPort") replaces them, so that a run can be confined to
// peers it knows (tests use loopback fakes): once it is set, discovery probes only the listed
// addresses and neither sweeps the local network nor asks multicast DNS.
struct Network {
    std::vector<std::array<std::uint8_t, 4>> hosts;
    std::vector<std::uint16_t> adb_ports { 5555, 9527, 5566 };
    std::uint16_t control_port = 6095;
    std::uint16_t install_port = 9095;
    std::uint16_t data_port = 6093;
    bool confined = false;
};
// Read from the environment once per process; a text that does not read keeps the defaults
// and confines discovery to no address at all, so a mistyped setting never sweeps.
Network const& network();
Network parse_network(std::string_view text);

// The firmware's protocol texts the television client needs for pairing and screenshots: a
// setting of the product's configuration, the "tvProtocol" object of app.json with
// "derivationText", "signingKey" and "captureToken". A text that is not set stays empty (the
// client then refuses what needs it).
airkan::client::ProtocolTexts parse_protocol_texts(std::string_view app_json);
// Read from the running bundle's app.json; all empty without a platform or a readable file.
airkan::client::ProtocolTexts configured_protocol_texts();

Result<std::filesystem::path> state_path(std::string_view file);
Result<airkan::client::Client> kan();
Result<pelidu::client::Client> adb();

std::size_t sweep_budget();
// The budget from the open-files limit: none when it cannot be read; `raised` is the soft limit
// after an attempt to raise it (none when that failed).
std::size_t budget_from(std::optional<std::uint64_t> soft, std::optional<std::uint64_t> raised);

// Runs a blocking job on the host executor's blocking pool.
void on_host(std::move_only_function<void()> job);

}
