#pragma once

// The install fingermark: a short, stable name for one install of an app on this device. It
// names the app's install directory and its user data, user cache, temporary and storage
// locations, so it must never change for the same inputs: directories already on disk depend
// on it.
//
//   fingermark = lower-case hex (no leading zeros) of
//                SipHash-1-3, all-zero key, over "app|channel|device fingerprint|env" + 0xFF

#include <velmora/update/channel.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::app_context {
enum class AppEnv : std::uint8_t; // dev or prod (app_config.h)
}

namespace velmora::nyapp {

// The system's hash of a name: SipHash-1-3 under the all-zero key of the text's UTF-8 bytes
// followed by the single byte 0xFF, which keeps ("ab", "c") and ("a", "bc") apart when names
// are hashed one after another.
std::uint64_t hash_text(std::string_view text);

// The fingermark of explicit inputs.
std::string nyapp_fingermark_of(std::string_view appid, update::Channel channel, std::string_view fingerprint,
    app_context::AppEnv env);

// The device fingerprint, or the display text of the reason there is none.
using FingerprintSource = std::function<std::expected<std::string, std::string>()>;

// Installs where nyapp_fingermark takes the device fingerprint from: the update provider's
// fingerprint, once the product has registered one. Set once; the first source is kept and
// the result says whether this call stored it. Without a source there is no fingerprint
// ("device_id_unavailable").
bool set_fingerprint_source(FingerprintSource source);

// The fingermark of the app and channel on this device under the service environment of this
// launch. Never fails: without a device fingerprint it logs the warning "Device fingerprint
// unavailable: {}" and uses the empty text.
std::string nyapp_fingermark(std::string_view appid, update::Channel channel);

// The same with an explicit fingerprint source (tools and tests).
std::string nyapp_fingermark(std::string_view appid, update::Channel channel, FingerprintSource const& source);

}
