#include <brevon/agent_tools/tools.h>

#include "approval_page.h"

#include <brevon/product_cli/consent.h>

#include <velmora/control_runtime/dispatch.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/surface/controller.h>

#include <fmt/format.h>

#include <memory>
#include <variant>

namespace brevon::agent_tools {

namespace {

namespace control = velmora::control_runtime;

ToolResult approval_for(BrevonTool const& tool, bool sensitive, Value const& args)
{
    if (!tool.action)
        return ToolError { "internal", fmt::format("{} declares no consent action", tool.name) };
    return ToolNeedsApproval { needs_approval(*tool.action, sensitive, args) };
}

// A surface opened without naming a tab goes beside a caller that fills the main region of a
// roomy window, owned by it, instead of covering it.
void place(Call const& call, Value& params)
{
    if (!params.is_object())
        return;
    if (params.contains("tab_id") && !params["tab_id"].is_null())
        return;
    bool const aside = call.caller_is_main && !call.compact_layout;
    Value placement = Value::object();
    placement["region"] = aside ? "aside" : "main";
    params["placement"] = std::move(placement);
    if (aside && call.caller)
        params["owner"] = *call.caller;
}

ToolError control_failure(velmora::control_protocol::ControlError const& error)
{
    auto message = error.message;
    if (error.data && error.data->is_object()) {
        auto rest = *error.data;
        rest.erase("kind");
        if (!rest.empty())
            message = fmt::format("{}\n{}", message, velmora::json::write_compact(rest));
    }
    return ToolError { error.code, std::move(message) };
}

}

std::optional<Presence> shell_presence(std::string const& app_id)
{
    auto app = velmora::nyapp::runtime_registry::try_get(app_id);
    auto window = velmora::surface::primary_window_controller();
    if (!app || !window)
        return std::nullopt;
    auto region = velmora::nyapp::NyApps::current_open_region(*app);
    if (!region)
        return std::nullopt;
    auto const plan = window->presentation_plan();
    return Presence {
        .caller_is_main = *region == velmora::nyapp::NyAppOpenRegion::Main && plan.active_main_id == app_id,
        .compact_layout = plan.size_class == velmora::surface::SizeClass::Compact,
    };
}

namespace {

// The question for a call that needs approval. A call on a tab looks at the page, names it and
// what it acts on there, and is remembered with it for the approved repeat.
ToolResult ask(BrevonTool const& tool, bool sensitive, Call const& call, ControlCall const& request, std::optional<std::string> const& tab)
{
    auto question = approval_for(tool, sensitive, call.args);
    auto* asked = std::get_if<ToolNeedsApproval>(&question);
    if (!asked)
        return question;
    if (!tab) {
        if (request.method == "browser.open")
            approval::explain_new_page(asked->action, request.params);
        return question;
    }
    auto page = approval::look(*tab);
    // Pictured before the page is read: the page sees no reading of ours while it is pictured.
    approval::shoot(page, request.method, request.params);
    approval::bind(page, request.method, request.params);
    approval::read_pictured(page);
    if (page.refusal)
        return ToolError { page.refusal->first, page.refusal->second };
    approval::explain(asked->action, request.method, request.params, page);
    approval::picture(asked->action, page);
    approval::remember(call.caller, tool.name, call.args, std::move(page));
    return question;
}

// A call whose arguments passed and whose approval, where it needs one, was given: the control
// request it sends.
struct Prepared {
    Call call;
    velmora::control_protocol::ControlRequest request;
    // The approval as the request carries it, to every consent check of the method, on
    // whichever thread and at whatever time it runs.
    std::shared_ptr<product_cli::consent::AgentConsent> consent;
    // An approved call on a page the page itself checks: the request as the run made it, to
    // ask about again when the page answers that it is no longer what was approved.
    std::optional<ControlCall> recheck;
    bool sensitive = false;
};

std::variant<ToolResult, Prepared> prepare(BrevonTool const& tool, Value args, std::optional<std::string> caller, bool approved,
    PresenceSource const& presence)
{
    Call call { .args = std::move(args), .caller = std::move(caller), .tool = &tool, .approved = approved };
    // 1. Where the caller is shown matters only to tools that open something.
    if (tool.places_surface && call.caller && presence) {
        if (auto facts = presence(*call.caller)) {
            call.caller_is_main = facts->caller_is_main;
            call.compact_layout = facts->compact_layout;
        }
    }
    // 2. The arguments are read before anything else; a refusal sends nothing.
    auto request = tool.run(call);
    if (!request)
        return ToolError { "usage", fmt::format("{}: {}", tool.name, request.error()) };
    // 3. Tools that change things wait for the user's approval. A call on an existing tab is
    // asked about the page the tab shows, and its approved repeat runs only on that tab while it
    // still shows the same origin; otherwise it asks again.
    Ask const level = tool.ask_of ? tool.ask_of(call.args) : tool.ask;
    std::optional<ControlCall> recheck;
    if (level == Ask::Write || level == Ask::Sensitive) {
        bool const sensitive = level == Ask::Sensitive;
        auto const tab = approval::tab_of(request->params);
        if (!approved)
            return ask(tool, sensitive, call, *request, tab);
        if (tab) {
            auto asked = approval::take(call.caller, tool.name, call.args);
            if (!asked)
                return ask(tool, sensitive, call, *request, tab);
            if (!approval::same_document(*asked, approval::look(asked->tab_id)))
                return ask(tool, sensitive, call, *request, asked->tab_id);
            // The element pictured again just before the act: where the person would now see
            // anything else than they were asked about, they are asked again, with the new picture.
            if (auto const otherwise = approval::pictured_otherwise(*asked)) {
                VELMORA_LOG_INFO("brevon_agent_tools", "an approved {} asks again: {}", tool.name, *otherwise);
                return ask(tool, sensitive, call, *request, asked->tab_id);
            }
            request->params["tab_id"] = asked->tab_id;
            // The look above and the act are two steps; the page checks again in the turn
            // that acts.
            if (auto expect = approval::expect_of(*asked, request->method); !expect.is_null()) {
                recheck = *request;
                request->params["expect"] = std::move(expect);
            }
        }
    }
    if (tool.places_surface)
        place(call, request->params);
    auto consent = product_cli::consent::AgentConsent::open(approved);
    if (!consent)
        return ToolError { "internal", fmt::format("{}: no token for the call's consent", tool.name) };
    if (level == Ask::Varies && request->params.is_object())
        request->params[std::string(product_cli::consent::AGENT_CONSENT_KEY)] = consent->token();

    velmora::control_protocol::ControlRequest control_request { .id = fmt::format("agent-tool-{}", tool.name),
        .method = std::move(request->method), .params = {} };
    if (!request->params.is_null())
        control_request.params = std::move(request->params);
    return Prepared { std::move(call), std::move(control_request), std::move(consent), std::move(recheck),
        level == Ask::Sensitive };
}

ToolResult finish(BrevonTool const& tool, Call const& call, velmora::control_protocol::ControlResponse const& response,
    std::optional<product_cli::consent::Effect> refused, std::optional<ControlCall> const& recheck, bool sensitive)
{
    if (!call.approved && refused)
        return approval_for(tool, *refused == product_cli::consent::Effect::Sensitive, call.args);
    // The page was no longer the one approved when it came to act, and did nothing: the
    // person is asked about the page as it is now.
    if (response.error && response.error->code == "stale" && recheck)
        return ask(tool, sensitive, call, *recheck, approval::tab_of(recheck->params));
    if (response.error)
        return control_failure(*response.error);
    Value result = response.result ? *response.result : Value();
    if (tool.places_surface && call.caller_is_main && result.is_object() && result.contains("surface")
        && result["surface"].is_object() && result["surface"].value("region", Value()) == "main")
        result["covers_caller"] = true;
    if (tool.shape_result) {
        auto shaped = tool.shape_result(call, std::move(result));
        if (!shaped)
            return ToolError { "failed", std::move(shaped).error() };
        result = std::move(*shaped);
    }
    return success(std::move(result));
}

}

ToolResult run_call(BrevonTool const& tool, Value args, std::optional<std::string> caller, bool approved,
    PresenceSource const& presence)
{
    auto prepared = prepare(tool, std::move(args), std::move(caller), approved, presence);
    if (auto* answered = std::get_if<ToolResult>(&prepared))
        return std::move(*answered);
    auto& ready = std::get<Prepared>(prepared);
    // A cloud function that needs consent answers from the consent the request carries
    // instead of prompting the user.
    auto const response = control::dispatch(std::move(ready.request));
    return finish(tool, ready.call, response, ready.consent->refused(), ready.recheck, ready.sensitive);
}

void run_call_async(BrevonTool const& tool, Value args, std::optional<std::string> caller, bool approved,
    std::move_only_function<void(ToolResult)> done, PresenceSource const& presence)
{
    auto prepared = prepare(tool, std::move(args), std::move(caller), approved, presence);
    if (auto* answered = std::get_if<ToolResult>(&prepared))
        return done(std::move(*answered));
    // The consent lives until the response is finished, whenever and wherever it comes.
    auto& ready = std::get<Prepared>(prepared);
    auto finishing = [record = &tool, call = std::move(ready.call), consent = std::move(ready.consent),
                         recheck = std::move(ready.recheck), sensitive = ready.sensitive, done = std::move(done)](
                         velmora::control_protocol::ControlResponse response) mutable {
        done(finish(*record, call, response, consent->refused(), recheck, sensitive));
    };
    control::dispatch_async(std::move(ready.request), std::move(finishing));
}

}
