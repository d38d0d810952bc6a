/*
 * Serves an app's requests to show and hide toasts, modals and action sheets on the platform it
 * runs on. Each route first checks the caller and finds its user interface; those that show
 * something then decode the JSON input into a request struct and turn it into platform options
 * with defaults filled in. Hiding a toast and showing one without a picture happen within the
 * call, a toast with a picture waits for a file read, and a dialog waits for the user's answer
 * under a callback id. Refusals at these stages reach the app as an NyAppError through the
 * returned operation.
 */
#include <velmora/nyapp/routes/page_dialog_routes.h>

#include "routes/route_support.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace velmora::nyapp {

namespace {

constexpr double DEFAULT_TOAST_SECONDS = 1.5;

// The calling app and the platform its pages are shown on: a route of the page's user interface
// needs both.
struct CallerWithUi {
    std::shared_ptr<NyApp> app;
    std::shared_ptr<platform::Platform> platform;
};

// An app can pass the caller check and still have no runtime. It is refused here, so the routes
// use `platform` without a null check of their own. Both pointers are shared, so a route that
// answers later can keep a copy.
std::expected<CallerWithUi, NyAppError> caller_with_ui(HostInvocationContext const& context)
{
    auto app = VELMORA_TRY(routes_support::calling_app(context));
    auto platform = app->runtime();
    if (!platform)
        return std::unexpected(NyAppError::runtime("the app has no user interface"));
    return CallerWithUi { std::move(app), std::move(platform) };
}

// The fields as the app sends them. An optional stays empty when the field is left out, and
// toast_options_from_json then picks the default. `duration` is in milliseconds.
struct ToastRequest {
    std::string title;
    std::optional<std::string> icon;
    std::optional<std::string> image;
    std::optional<double> duration;
    std::optional<bool> mask;
    std::optional<std::string> position;
};

json::Result decode(json::Value const& value, ToastRequest& out)
{
    json::RecordReader record(value, "struct ToastRequest");
    record.required("title", out.title);
    record.optional("icon", out.icon);
    record.optional("image", out.image);
    record.optional("duration", out.duration);
    record.optional("mask", out.mask);
    record.optional("position", out.position);
    // The results of the single reads are not looked at, so a missing title is reported only
    // through finish(), whose result has to be returned.
    return record.finish();
}

struct ModalRequest {
    std::optional<std::string> title;
    std::optional<std::string> content;
    std::optional<bool> show_cancel;
    std::optional<std::string> cancel_text;
    std::optional<std::string> cancel_color;
    std::optional<std::string> confirm_text;
    std::optional<std::string> confirm_color;
};

json::Result decode(json::Value const& value, ModalRequest& out)
{
    json::RecordReader record(value, "struct ModalRequest");
    // No key is required, so an object without fields decodes and leaves the defaults to
    // modal_options_from_json.
    record.optional("title", out.title);
    record.optional("content", out.content);
    record.optional("showCancel", out.show_cancel);
    record.optional("cancelText", out.cancel_text);
    record.optional("cancelColor", out.cancel_color);
    record.optional("confirmText", out.confirm_text);
    record.optional("confirmColor", out.confirm_color);
    return record.finish();
}

struct ActionSheetRequest {
    std::vector<std::string> item_list;
    std::optional<std::string> cancel_text;
    std::optional<std::string> item_color;
};

json::Result decode(json::Value const& value, ActionSheetRequest& out)
{
    json::RecordReader record(value, "struct ActionSheetRequest");
    record.required("itemList", out.item_list);
    record.optional("cancelText", out.cancel_text);
    record.optional("itemColor", out.item_color);
    return record.finish();
}

platform::ToastIcon icon_of(std::optional<std::string> const& word)
{
    // An empty optional compares unequal to each word, so a missing icon needs no test of its own.
    // Words match exactly: "Success" or an unknown word gives no icon rather than an error.
    if (word == "success")
        return platform::ToastIcon::Success;
    if (word == "error")
        return platform::ToastIcon::Error;
    if (word == "loading")
        return platform::ToastIcon::Loading;
    return platform::ToastIcon::None;
}

platform::ToastPosition position_of(std::optional<std::string> const& word)
{
    // Falls through in the same way: "middle", or no word at all, leaves the toast centred.
    if (word == "top")
        return platform::ToastPosition::Top;
    if (word == "bottom")
        return platform::ToastPosition::Bottom;
    return platform::ToastPosition::Center;
}

// Wraps an outcome that is already known as an operation, so that a route can finish or refuse
// during the call and still answer through `done`. The outcome is moved out when the operation
// runs, so an operation made here is good for one run. Success carries an empty JSON value.
HostOperation answer(std::expected<void, NyAppError> outcome)
{
    return [outcome = std::move(outcome)](HostCompletion done) mutable {
        if (!outcome)
            done(std::unexpected(std::move(outcome).error()));
        else
            done(serialize_result(json::Value()));
    };
}

// Runs `act` with the calling app's user interface.
template<class Act>
class UiRoute final : public HostHandler {
public:
    explicit UiRoute(Act act) : m_act(std::move(act)) { }

    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal) const override
    {
        // The act runs here, during the call; the returned operation only delivers its outcome.
        // Nothing waits, so the cancel signal goes unused. As call() is const, `Act` must be
        // callable when const, which a lambda without `mutable` is.
        auto caller = caller_with_ui(context);
        if (!caller)
            return answer(std::unexpected(std::move(caller).error()));
        return answer(m_act(caller->platform->ui(), input));
    }

private:
    Act m_act;
};

template<class Act>
std::shared_ptr<HostHandler> ui_route(Act act)
{
    return std::make_shared<UiRoute<Act>>(std::move(act));
}

// Why a toast's picture cannot be shown, in words, from what the file system said of the file.
NyAppError toast_image_refusal(std::error_code error, std::string_view named)
{
    // The codes are compared with std::errc conditions, so a code from the system matches just as
    // the generic ones toast_image_file makes. A code not listed here becomes an io error with the
    // system's own text.
    if (error == std::errc::invalid_argument)
        return NyAppError::invalid_parameter(fmt::format("toast image is not a regular file: {}", named));
    if (error == std::errc::file_too_large)
        return NyAppError::invalid_parameter(fmt::format("toast image is larger than {} bytes: {}", platform::MAX_TOAST_IMAGE_BYTES, named));
    if (error == std::errc::operation_canceled)
        return NyAppError::runtime("the host is shutting down");
    if (error == std::errc::no_such_file_or_directory)
        return NyAppError::resource_not_found(fmt::format("toast image not found: {}", named));
    return NyAppError::io(fmt::format("toast image could not be read: {}: {}", named, error.message()));
}

// The picture of a toast, read for the user interface: the path the app names goes through its
// resolver (its own ny:// paths and its package's files, nothing else on disk), and the file is
// read off the main thread, a regular file only and at most MAX_TOAST_IMAGE_BYTES of it, so
// that a FIFO or a device never holds a window.
std::expected<std::string, NyAppError> toast_image(std::expected<std::string, std::error_code> bytes, std::string const& named)
{
    if (bytes)
        return std::move(*bytes);
    // `named` is the path as the app wrote it, so the message shows the app's spelling and not the
    // resolved path on disk.
    return std::unexpected(toast_image_refusal(bytes.error(), named));
}

class ToastRoute final : public HostHandler {
public:
    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal) const override
    {
        auto caller = caller_with_ui(context);
        if (!caller)
            return answer(std::unexpected(std::move(caller).error()));
        auto const& app = caller->app;
        // A copy of the shared pointer, since the file read completes after call() has returned
        // and still needs the platform.
        auto platform = caller->platform;
        auto options = toast_options_from_json(input);
        if (!options)
            return answer(std::unexpected(std::move(options).error()));
        // The id comes from the checked caller, as the input does not carry one and
        // toast_options_from_json leaves the field alone.
        options->appid = app->appid();
        // A missing image and an image of "" look alike here, because the reader turns both into
        // an empty string.
        if (options->image.empty()) {
            platform->ui().show_toast(*options);
            return answer({});
        }
        // Resolved during the call, so a path the app may not use is refused before any read is
        // started. The read itself begins only when the operation runs.
        auto path = app->resolve_accessible_path(options->image);
        if (!path)
            return answer(std::unexpected(std::move(path).error()));
        return [platform, options = std::move(*options), path = std::move(*path)](HostCompletion done) mutable {
            base::read_regular_file_off_thread(std::move(path), platform::MAX_TOAST_IMAGE_BYTES,
                [platform, options = std::move(options), done = std::move(done)](
                    std::expected<std::string, std::error_code> bytes) mutable {
                    // `options.image` still holds the app's path at this point, and a refusal
                    // quotes it. After a good read the same field is overwritten with the
                    // picture's bytes, which is what show_toast receives, so the order of these
                    // steps matters.
                    auto image = toast_image(std::move(bytes), options.image);
                    if (!image) {
                        done(std::unexpected(std::move(image).error()));
                        return;
                    }
                    options.image = std::move(*image);
                    platform->ui().show_toast(options);
                    done(serialize_result(json::Value()));
                });
        };
    }
};

// The user's answer, as the user interface gives it under the callback id: a JSON text.
HostCallResult dialog_answer(std::optional<messaging::CallbackResult> const& result)
{
    // Three failures keep three messages: no result at all, a result other than success, and a
    // success whose text does not parse.
    if (!result)
        return std::unexpected(NyAppError::runtime("the user interface closed the dialog without an answer"));
    auto const* success = result->if_success();
    if (!success)
        return std::unexpected(NyAppError::runtime("the user interface could not show the dialog"));
    // Parsed so that the app receives a value and not a quoted string: the text {"a":1} is
    // answered as an object with the field a.
    auto value = json::parse(success->text);
    if (!value)
        return std::unexpected(NyAppError::runtime("the dialog's answer is not JSON: " + value.error().text()));
    return serialize_result(std::move(*value));
}

// A dialog the user answers: the options are read at the call; the route then waits for the
// user interface's answer under a callback id, or for the page to go.
template<class Options>
class DialogRoute final : public HostHandler {
public:
    using Read = std::expected<Options, NyAppError> (*)(std::optional<std::string> const&);
    using Show = void (platform::UiCallbacks::*)(std::string const&, Options const&, std::uint64_t);

    // `read` turns the input into options and `show` is the UiCallbacks member that displays them,
    // so another dialog of this shape needs only another pair. Both are called without a check, so
    // neither may be null.
    DialogRoute(Read read, Show show) : m_read(read), m_show(show) { }

    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal cancel) const override
    {
        auto caller = caller_with_ui(context);
        if (!caller)
            return answer(std::unexpected(std::move(caller).error()));
        auto const& app = caller->app;
        auto platform = caller->platform;
        // Bad input is refused before a callback id is taken, so no dialog appears and no receiver
        // is left waiting.
        auto options = m_read(input);
        if (!options)
            return answer(std::unexpected(std::move(options).error()));
        // The closure owns all it needs, the platform included, because it can run after call()
        // has returned and its locals are gone.
        auto show = [platform, show = m_show, appid = app->appid(), options = std::move(*options)](HostCompletion done) mutable {
            auto [id, receiver] = messaging::get_callback();
            // The receiver is shared because its own ready handler has to reach it to take the
            // result, and it must outlive this closure, which returns as soon as the dialog is
            // requested.
            auto held = std::make_shared<base::OneShotReceiver<messaging::CallbackResult>>(std::move(receiver));
            auto finish = std::make_shared<HostCompletion>(std::move(done));
            // Set before the dialog is shown, so that an answer given while `show` is still
            // running finds the handler in place.
            held->on_ready([held, finish] { (*finish)(dialog_answer(held->take())); });
            ((platform->ui()).*show)(appid, options, id);
        };
        return await_or_cancel(std::move(cancel), std::move(show));
    }

private:
    Read m_read;
    Show m_show;
};

}

// Checks a toast's file by its metadata, without opening it, and refuses in the same words as the
// route's own read. The result holds for the moment of the check only, since the file can change
// before it is read.
std::expected<std::filesystem::path, NyAppError> toast_image_file(NyApp const& app, std::string_view named)
{
    auto path = app.resolve_accessible_path(named);
    if (!path) {
        // Trimming only chooses the message, after the resolver has refused the path: "" and "  "
        // get the wording about an empty path, and other refusals pass through unchanged.
        if (base::trim(named).empty())
            return std::unexpected(NyAppError::invalid_parameter("toast image names no file: the path is empty"));
        return std::unexpected(std::move(path).error());
    }
    std::error_code error;
    auto const status = std::filesystem::status(*path, error);
    // Tested before `error`, because the library can set an error code along with the type
    // not_found. In the other order a missing file could be reported with whatever code the system
    // gave.
    if (status.type() == std::filesystem::file_type::not_found)
        return std::unexpected(toast_image_refusal(std::make_error_code(std::errc::no_such_file_or_directory), named));
    if (error)
        return std::unexpected(toast_image_refusal(error, named));
    // Comes before the size, which is meaningful for regular files. status() follows symbolic
    // links, so a link to a regular file passes, while a directory or a FIFO is refused.
    if (status.type() != std::filesystem::file_type::regular)
        return std::unexpected(toast_image_refusal(std::make_error_code(std::errc::invalid_argument), named));
    // Only a larger size refuses: a file of exactly MAX_TOAST_IMAGE_BYTES passes.
    if (auto const size = std::filesystem::file_size(*path, error); !error && size > platform::MAX_TOAST_IMAGE_BYTES)
        return std::unexpected(toast_image_refusal(std::make_error_code(std::errc::file_too_large), named));
    return path;
}

std::expected<platform::ToastOptions, NyAppError> toast_options_from_json(std::optional<std::string> const& input)
{
    auto request = VELMORA_TRY(parse_input<ToastRequest>(input));
    platform::ToastOptions options;
    options.title = std::move(request.title);
    options.icon = icon_of(request.icon);
    options.image = request.image.value_or("");
    // The app counts in milliseconds and the platform in seconds: 2000 becomes 2.0, 250 becomes
    // 0.25, and a missing duration becomes 1.5.
    options.duration = request.duration ? *request.duration / 1000.0 : DEFAULT_TOAST_SECONDS;
    options.mask = request.mask.value_or(false);
    options.position = position_of(request.position);
    return options;
}

std::expected<platform::ModalOptions, NyAppError> modal_options_from_json(std::optional<std::string> const& input)
{
    // A modal has its cancel button unless the app sends showCancel as false. Absent texts and
    // colours become empty strings, so the platform cannot tell an absent field from one sent as
    // "".
    auto request = VELMORA_TRY(parse_input<ModalRequest>(input));
    return platform::ModalOptions {
        .title = request.title.value_or(""),
        .content = request.content.value_or(""),
        .show_cancel = request.show_cancel.value_or(true),
        .cancel_text = request.cancel_text.value_or(""),
        .cancel_color = request.cancel_color.value_or(""),
        .confirm_text = request.confirm_text.value_or(""),
        .confirm_color = request.confirm_color.value_or(""),
    };
}

std::expected<platform::ActionSheetOptions, NyAppError> action_sheet_options_from_json(std::optional<std::string> const& input)
{
    // A missing itemList already fails in parse_input, because the field is required. An empty
    // list decodes without error and is caught by the test below.
    auto request = VELMORA_TRY(parse_input<ActionSheetRequest>(input));
    // A sheet with nothing to choose would only offer its cancel button.
    if (request.item_list.empty())
        return std::unexpected(NyAppError::invalid_parameter("itemList cannot be empty"));
    return platform::ActionSheetOptions {
        .options = std::move(request.item_list),
        .cancel_text = request.cancel_text.value_or(""),
        .item_color = request.item_color.value_or(""),
    };
}

// Registers one route after the other and stops at the first refusal, returning the registry's
// error. Routes registered before that stay, as nothing here takes them back.
std::expected<void, std::string> register_page_dialog_routes(HostRouteRegistry& registry)
{
    auto show_toast = std::make_shared<ToastRoute>();
    // The input is ignored, so hideToast never fails over what the app sends. The return type is
    // written out because `return {}` gives the compiler nothing to deduce it from.
    auto hide_toast = ui_route([](platform::UiCallbacks& ui, std::optional<std::string> const&) -> std::expected<void, NyAppError> {
        ui.hide_toast();
        return {};
    });
    if (auto registered = registry.try_register(
            { .ns = "ui", .method = "showToast", .handler = show_toast, .policy = HostRoutePolicy::AppSessionOnly });
        !registered)
        return registered;
    if (auto registered = registry.try_register(
            { .ns = "ui", .method = "hideToast", .handler = hide_toast, .policy = HostRoutePolicy::AppSessionOnly });
        !registered)
        return registered;
    // The template argument ties the pair together: a reader of one dialog's options with the show
    // member of another does not compile.
    auto show_modal = std::make_shared<DialogRoute<platform::ModalOptions>>(modal_options_from_json, &platform::UiCallbacks::show_modal);
    if (auto registered = registry.try_register(
            { .ns = "ui", .method = "showModal", .handler = show_modal, .policy = HostRoutePolicy::AppSessionOnly });
        !registered)
        return registered;
    auto show_action_sheet = std::make_shared<DialogRoute<platform::ActionSheetOptions>>(
        action_sheet_options_from_json, &platform::UiCallbacks::show_action_sheet);
    return registry.try_register({ .ns = "ui", .method = "showActionSheet", .handler = show_action_sheet,
        .policy = HostRoutePolicy::AppSessionOnly });
}

}
