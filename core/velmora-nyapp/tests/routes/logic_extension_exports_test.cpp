/*
 * Exercises the C entry points through which logic extensions are registered, and the selection of
 * extensions by session class. Extensions and callbacks cross that boundary as a pair of an object
 * pointer and its operations table, made by the export helpers. The registry is process-wide and
 * keeps what earlier tests added, so the tests compare sizes before and after or look for their
 * own objects. Registration inside the host phase matters later, because it decides what control
 * sessions may run.
 */
#include <velmora/nyapp/routes/logic_extension_exports.h>

#include <velmora/nyapp/manager/runtime_start.h>
#include <velmora/nyapp/workers/logic_extensions.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora::nyapp;

namespace {

class NamedExtension final : public LogicExtension {
public:
    explicit NamedExtension(std::string name) : m_name(std::move(name)) { }
    std::string name() const override { return m_name; }

private:
    std::string m_name;
};

// Matches by object identity rather than by name, so an extension left by another test under the
// same name is not mistaken for this one. The framework flag must agree as well.
bool registered(LogicExtension const* extension, bool framework)
{
    auto all = logic_extensions();
    return std::any_of(all.begin(), all.end(),
        [&](auto const& entry) { return entry.extension.get() == extension && entry.framework == framework; });
}

}

TEST(LogicExtensionExports, TheFrameworkExtensionIsRegisteredTrustedAndKeptAlive)
{
    auto extension = std::make_shared<NamedExtension>("framework");
    std::weak_ptr<NamedExtension> watch = extension;
    auto [object, ops] = export_logic_extension(extension);
    // Dropping the test's own reference leaves the exported one as the sole owner, so the weak
    // pointer shows whether registration keeps the extension alive.
    extension.reset();
    velmora_nyapp_register_framework_logic_extension_v1(object, ops);
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(registered(watch.lock().get(), true));

    // Nothing to register: no crash, nothing added.
    auto before = logic_extensions().size();
    velmora_nyapp_register_framework_logic_extension_v1(nullptr, ops);
    velmora_nyapp_register_framework_logic_extension_v1(nullptr, nullptr);
    // Exporting a null extension yields a pair that can still be passed on, and registering it
    // adds nothing.
    auto [lone, lone_ops] = export_logic_extension(nullptr);
    velmora_nyapp_register_framework_logic_extension_v1(lone, lone_ops);
    EXPECT_EQ(logic_extensions().size(), before);
}

TEST(LogicExtensionExports, TheHostRegistrationRunsItsCallbackInsideThePhaseOnce)
{
    int runs = 0;
    bool inside = false;
    // Two rounds show that the phase ends with its callback and can be entered again. What is
    // refused is entering it while it is still running.
    for (int i = 0; i < 2; ++i) {
        auto [closure, ops] = export_callback([&] {
            ++runs;
            inside = in_host_extension_registration();
        });
        velmora_nyapp_run_host_extension_registration_v1(closure, ops);
        EXPECT_TRUE(inside);
        EXPECT_FALSE(in_host_extension_registration());
    }
    EXPECT_EQ(runs, 2);
}

// The inner registration starts from within the outer callback, while the outer phase is open. It
// has a function of its own so that the death test can name it as a single statement.
void run_nested_registration()
{
    auto outer = export_callback([] {
        auto inner = export_callback([] { });
        velmora_nyapp_run_host_extension_registration_v1(inner.closure, inner.ops);
    });
    velmora_nyapp_run_host_extension_registration_v1(outer.closure, outer.ops);
}

TEST(LogicExtensionExportsDeathTest, ANestedHostRegistrationStopsTheProcess)
{
    // The threadsafe style runs the statement in a freshly started copy of the test program
    // instead of a bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_nested_registration(), "nested host extension registration");
}

#include <velmora/nyapp/routes/logic_extension_selection.h>

#include <thread>

TEST(LogicExtensionSelection, PrivilegedSessionsRunOnlyWhatTheHostRegisteredInItsPhase)
{
    auto addon = std::make_shared<NamedExtension>("addon");
    auto elsewhere = std::make_shared<NamedExtension>("registered on another thread during the phase");
    auto late = std::make_shared<NamedExtension>("registered after start-up");
    auto [closure, ops] = export_callback([&] {
        register_logic_extension(addon);
        // Joining inside the callback makes this registration finish while the phase is still
        // open. It is nevertheless left out for control sessions below, so the phase counts for
        // the thread that runs it, not for the whole process.
        std::thread([&] { register_logic_extension(elsewhere); }).join();
    });
    velmora_nyapp_run_host_extension_registration_v1(closure, ops);
    register_logic_extension(late);

    // The registry is process-wide: look only at this test's own extensions.
    auto const ours = [&](NyAppSessionClass session_class) {
        std::vector<std::string> names;
        for (auto const& extension : logic_extensions_for(session_class))
            if (extension == addon || extension == elsewhere || extension == late)
                names.push_back(extension->name());
        return names;
    };
    using Names = std::vector<std::string>;
    // Standard sessions get all three, in the order of registration. The two control classes get
    // just the addon, registered on the phase's own thread.
    EXPECT_EQ(ours(NyAppSessionClass::Standard), (Names { addon->name(), elsewhere->name(), late->name() }));
    EXPECT_EQ(ours(NyAppSessionClass::ControlApp), (Names { addon->name() }));
    EXPECT_EQ(ours(NyAppSessionClass::ControlSurface), (Names { addon->name() }));
}
