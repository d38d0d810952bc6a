#include "script_fixture.h"

#include <velmora/script/modules.h>

namespace velmora::script::testing {
namespace {

class StandardModulesTest : public ScriptTest { };

// A mini-app context gets every standard module at once; a module that depends on another
// (fetch on streams, compression on transform streams) must find it installed.
TEST_F(StandardModulesTest, EveryModuleInstallsIntoAFreshContext)
{
    auto installed = install_standard_modules(*m_context);
    ASSERT_TRUE(installed) << installed.error().text();
    for (auto const* global : { "TextEncoder", "TextDecoder", "atob", "URL", "URLSearchParams", "structuredClone",
             "ReadableStream", "WritableStream", "TransformStream", "Blob", "File", "FormData", "fetch", "Headers",
             "Request", "Response", "EventSource", "CompressionStream", "DecompressionStream", "crypto", "cron" }) {
        EXPECT_NE(eval(std::string("typeof globalThis.") + global), json::Value("undefined")) << global;
    }
    EXPECT_EQ(eval("new Response(new Blob(['a']).stream()).body instanceof ReadableStream"), json::Value(true));
}

// Without a guard on the context, no request leaves it.
TEST_F(StandardModulesTest, FetchWithoutAGuardIsRefused)
{
    ASSERT_TRUE(install_standard_modules(*m_context));
    eval("globalThis.outcome = null; fetch('https://example.com/').then(() => outcome = 'sent', e => outcome = String(e.message))");
    ASSERT_TRUE(run_until_true("outcome !== null"));
    EXPECT_NE(eval("outcome"), json::Value("sent"));
}

}
}
