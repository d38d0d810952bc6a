#include <velmora/app_context/app_config.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/set_once.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/store/install_fingermark.h>

#include <fmt/format.h>

#include <bit>
#include <vector>

namespace velmora::nyapp {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t word)
    {
        v3 ^= word;
        round(); // one compression round
        v0 ^= word;
    }
};

// Eight bytes as a little-endian word, whatever the machine's byte order.
std::uint64_t load_le(unsigned char const* bytes, std::size_t count)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i)
        word |= std::uint64_t(bytes[i]) << (8 * i);
    return word;
}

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

std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::span<unsigned char const> bytes)
{
    SipState state {
        k0 ^ 0x736f6d6570736575ULL,
        k1 ^ 0x646f72616e646f6dULL,
        k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL,
    };
    std::size_t const whole = bytes.size() - bytes.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8)
        state.compress(load_le(bytes.data() + at, 8));
    // The last word holds the remaining bytes and, in its top byte, the length modulo 256.
    std::uint64_t const last = load_le(bytes.data() + whole, bytes.size() - whole) | (std::uint64_t(bytes.size() & 0xff) << 56);
    state.compress(last);

    state.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t hash_text(std::string_view text)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.push_back(0xff);
    return siphash_1_3(0, 0, bytes);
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
