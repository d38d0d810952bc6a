/*
 * Answers the runner.* control commands: listing device presets, reading the device state, and
 * changing the device, the display language or both. Each answer passes through the nyapp device
 * functions, whose failures become control errors, and whose JSON text is parsed back into a
 * Value. Device states also carry the current display language, which lives in the display
 * language service and not in the device state. A change is validated in full first, then applied
 * to the device, and the language follows only once the device step has succeeded.
 */
#include "run_async.h"

#include <velmora/base/try.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/json/decode.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/routes/runner_device.h>
#include <velmora/surface/display_language.h>

#include <fmt/format.h>

namespace velmora::control_runtime::runner {

namespace {

using velmora::nyapp::DeviceAppearance;
using velmora::nyapp::DeviceState;

std::string const NOTHING_TO_SET = "runner.set requires at least one of id, landscape, appearance, language";

struct RunnerSetArgs {
    std::optional<std::string> id;
    std::optional<bool> landscape;
    std::optional<std::string> appearance;
    std::optional<std::string> language;
};

// All four members are optional here, so an empty object decodes without error; set() is what
// refuses it.
json::Result decode(Value const& value, RunnerSetArgs& out)
{
    json::RecordReader record(value, "struct RunnerSetArgs");
    record.optional("id", out.id);
    record.optional("landscape", out.landscape);
    record.optional("appearance", out.appearance);
    record.optional("language", out.language);
    return record.finish();
}

Value with_language(Value value)
{
    if (value.is_object())
        value["language"] = surface::display_language_service()->display_language().as_str();
    return value;
}

// The language is read at the moment of the call, so a new one has to be installed before this
// runs.
CommandResult state_answer(DeviceState const& state) { return with_language(velmora::json::parse_lenient_or_throw<Value>(velmora::nyapp::to_json(state))); }

CommandResult presets()
{
    auto listed = VELMORA_TRY(command_outcome(velmora::nyapp::device_list()));
    Value out = Value::array();
    for (auto const& entry : listed)
        out.push_back(velmora::json::parse_lenient_or_throw<Value>(velmora::nyapp::to_json(entry)));
    return out;
}

CommandResult get()
{
    auto state = VELMORA_TRY(command_outcome(velmora::nyapp::device_get()));
    return state_answer(state);
}

CommandResult set(std::string_view method, OptionalValue const& params)
{
    if (!params)
        return std::unexpected(command_failure(NOTHING_TO_SET));
    auto args = json::decode_as<RunnerSetArgs>(*params);
    if (!args)
        return std::unexpected(command_failure(fmt::format("invalid args for {}: {}", method, args.error().text())));
    if (!args->id && !args->landscape && !args->appearance && !args->language)
        return std::unexpected(command_failure(NOTHING_TO_SET));
    // Appearance and language are both parsed before anything is applied, so a bad value leaves
    // the device as it was. Matching is exact: "Dark" is refused.
    std::optional<DeviceAppearance> appearance;
    if (args->appearance) {
        if (*args->appearance == "system")
            appearance = DeviceAppearance::System;
        else if (*args->appearance == "light")
            appearance = DeviceAppearance::Light;
        else if (*args->appearance == "dark")
            appearance = DeviceAppearance::Dark;
        else
            return std::unexpected(
                command_failure(fmt::format("unknown appearance: {} (expected system|light|dark)", *args->appearance)));
    }
    std::optional<app_context::DisplayLanguagePreference> language;
    if (args->language) {
        auto parsed = VELMORA_TRY(command_outcome(app_context::DisplayLanguagePreference::from_str(*args->language)));
        language = std::move(parsed);
    }

    std::expected<DeviceState, ControlError> state;
    // A request for language alone only reads the device state and never calls device_set.
    if (!args->id && !args->landscape && !appearance) {
        state = command_outcome(velmora::nyapp::device_get());
    } else {
        using Outcome = std::expected<DeviceState, std::string>;
        // device_set reports through a callback. external() turns that callback into something the
        // coroutine can await, and run_async hands back the finished result. The lambdas capture
        // args and appearance by reference, so both must outlive this call.
        state = run_async<DeviceState>([&]() -> Step<DeviceState> {
            std::move_only_function<void(std::move_only_function<void(Outcome)>)> start =
                [&](std::move_only_function<void(Outcome)> done) {
                    velmora::nyapp::device_set(args->id, args->landscape, appearance, std::move(done));
                };
            auto waiting = external<Outcome>(std::move(start));
            auto outcome = co_await std::move(waiting);
            co_return command_outcome(std::move(outcome));
        });
    }
    // A failed device step returns here, before the language override is installed.
    auto const device = VELMORA_TRY(std::move(state));
    if (language)
        surface::display_language_service()->install_session_override({ .language = language->language() });
    return state_answer(device);
}

}

// An unknown name is answered with a failure, not with an empty outcome, so this handler never
// declines a method.
HandlerOutcome handle_runner_command(std::string_view method, OptionalValue params)
{
    if (method == "runner.presets")
        return presets();
    if (method == "runner.get")
        return get();
    if (method == "runner.set")
        return set(method, params);
    return CommandResult(std::unexpected(command_failure(fmt::format("unknown runner handler: {}", method))));
}

}
