#include <velmora/script/modules.h>

#include "runtime_impl.h"

#include <velmora/script/context.h>
#include <velmora/script/blob.h>
#include <velmora/script/compression.h>
#include <velmora/script/cron.h>
#include <velmora/script/fetch.h>
#include <velmora/script/crypto.h>
#include <velmora/script/kv_storage.h>
#include <velmora/script/streams.h>
#include <velmora/script/structured_clone.h>
#include <velmora/script/text_encoding.h>
#include <velmora/script/url.h>

namespace velmora::script {

std::vector<ScriptModule> const& standard_modules()
{
    // Never destroyed: a worker thread may still build a context while the process exits.
    static auto const& modules = *new std::vector<ScriptModule> {
        { "text encoding", [](Context& context) { return install_text_encoding(context); } },
        { "URL", [](Context& context) { return install_url(context); } },
        { "structured clone", [](Context& context) { return install_structured_clone(context); } },
        { "streams", [](Context& context) { return install_streams(context); } },
        { "text streams", [](Context& context) { return install_text_streams(context); } },
        { "blob", [](Context& context) { return install_blob(context); } },
        { "fetch",
            [](Context& context) -> std::expected<void, ScriptError> {
                if (auto installed = install_fetch(context); !installed)
                    return installed;
                return install_event_source(context);
            } },
        { "compression", [](Context& context) { return install_compression(context); } },
        { "crypto", [](Context& context) { return install_crypto(context); } },
        { "kv-storage", [](Context& context) { return install_kv_storage(context); } },
        { "cron", [](Context& context) { return install_cron(context); } },
    };
    return modules;
}

std::expected<void, ScriptError> install_standard_modules(Context& context)
{
    OwnScripts own(context.impl().runtime.get());
    for (auto const& module : standard_modules()) {
        if (auto installed = module.install(context); !installed) {
            auto error = installed.error();
            error.message = "module " + module.name + " failed to initialise: " + error.message;
            return std::unexpected(std::move(error));
        }
    }
    return {};
}

}
