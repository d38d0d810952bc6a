// Answers of the cloud service as the cloud client reads them: discovery, token answers, OAuth
// error answers, failed identity answers and the older credential store's JSON.
//
// Input: one byte choosing the reader, then the answer body.
//
// Checked: every reader answers or refuses without crashing; a refused token answer is a final
// network error (the service answered; asking again would bring the same); a discovery endpoint given back is trimmed and not
// empty; an OAuth error message starts with its error code; the message of a failed identity
// answer has its fixed frame; the active tenant of a legacy store is the one its id names.

#include "fuzz_support.h"

#include <velmora/cloud/transport.h>

using namespace velmora;
using namespace velmora::cloud;

int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    fuzz::Input input(data, size);
    auto const choice = input.byte() % 5;
    auto const body = input.remaining();
    switch (choice) {
    case 0:
        if (auto config = parse_discovery(body)) {
            if (auto endpoint = config->authorization_endpoint()) {
                FUZZ_CHECK(!endpoint->empty(), "an empty endpoint was given back");
                FUZZ_CHECK(*endpoint == trim_unicode(*endpoint), "an endpoint kept its blanks: " + fuzz::printable(*endpoint));
            }
        }
        break;
    case 1:
        if (auto token = parse_token_json(body, "token"); !token)
            FUZZ_CHECK(is_network_error(token.error()) && is_final_answer(token.error()),
                "a refused token answer is not a final network error: " + token.error().message);
        break;
    case 2:
        if (auto error = parse_oauth_error(body))
            FUZZ_CHECK(oauth_error_message(*error).rfind(error->error, 0) == 0, "the message lost its error code");
        break;
    case 3: {
        auto const status = static_cast<std::uint16_t>(100 + (body.empty() ? 0 : static_cast<unsigned char>(body[0])) * 2);
        auto const error = idinfo_status_error(status, body);
        FUZZ_CHECK(error.message.rfind("Cloud IdInfo failed. (", 0) == 0 && error.message.ends_with(")"),
            "the failure lost its frame: " + fuzz::printable(error.message));
        break;
    }
    default:
        if (auto store = parse_auth_store_json(body); store && store->active_tenant_id && !store->tenants.empty())
            FUZZ_CHECK(store->active_tenant() == nullptr || store->active_tenant()->id == *store->active_tenant_id,
                "the active tenant is another one");
        break;
    }
    return 0;
}
