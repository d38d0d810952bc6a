#include <velmora/app_context/app_config.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/ids/siphash.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/store/install_fingermark.h>

#include <fmt/format.h>

#include <vector>

namespace velmora::nyapp {

namespace {

base::SetOnce<FingerprintSource>& source_slot()
{
    static base::SetOnce<FingerprintSource> slot;
    return slot;
}

std::expected<std::string, std::string> device_fingerprint(FingerprintSource const& source)
{
    // The reason the update provider gives while none is registered.
    if (!source)
        return std::unexpected(std::string("device_id_unavailable"));
    return source();
}

}

std::uint64_t hash_text(std::string_view text)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.push_back(0xff);
    return base::siphash_1_3(0, 0, bytes);
}

std::string nyapp_fingermark_of(std::string_view appid, update::Channel channel, std::string_view fingerprint,
    app_context::AppEnv env)
{
    auto const text = fmt::format("{}|{}|{}|{}", appid, update::as_str(channel), fingerprint, app_context::as_str(env));
    return fmt::format("{:x}", hash_text(text));
}

bool set_fingerprint_source(FingerprintSource source) { return source_slot().set(std::move(source)); }

std::string nyapp_fingermark(std::string_view appid, update::Channel channel, FingerprintSource const& source)
{
    auto fingerprint = device_fingerprint(source);
    if (!fingerprint) {
        log::new_log_message(log::LogTag::Native, fmt::format("Device fingerprint unavailable: {}", fingerprint.error()))
            .with_level(log::LogLevel::Warn);
    }
    return nyapp_fingermark_of(appid, channel, fingerprint ? *fingerprint : std::string(), app_context::service_env());
}

std::string nyapp_fingermark(std::string_view appid, update::Channel channel)
{
    auto const* source = source_slot().get();
    return nyapp_fingermark(appid, channel, source ? *source : FingerprintSource());
}

}
