#include <velmora/host/push.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/host/error.h>
#include <velmora/log/plain.h>
#include <velmora/provider/provider.h>

#include <string>

namespace velmora::push {

namespace {

constexpr char const* TARGET = "velmora::push";

}

bool bind_push_token_for_ffi(std::string_view raw_token, std::shared_ptr<provider::PushNotificationProvider> provider)
{
    auto token = std::string(base::trim(raw_token));
    if (token.empty()) {
        VELMORA_LOG_WARN(TARGET, "[Push] Invalid token: {}", error::Error::invalid_request("push token is empty").to_string());
        return false;
    }
    // Without a provider the token would be dropped with nobody told; say so.
    if (!provider) {
        VELMORA_LOG_WARN(TARGET, "[Push] bind_push_token failed: {}",
            error::Error::internal("no push provider is registered").to_string());
        return false;
    }
    // The host task queue holds the task until start-up has built the executor, so a token
    // that arrives early is bound once the provider can be reached.
    base::spawn_host_task([provider = std::move(provider), token = std::move(token)]() mutable {
        provider->bind_push_token(token, [](std::expected<void, provider::ProviderError> result) {
            if (!result)
                VELMORA_LOG_WARN(TARGET, "[Push] bind_push_token failed: {}", result.error().to_string());
        });
    });
    return true;
}

}
