// ny.openFile and the pickers (ny.pickFile, ny.pickFiles, ny.pickDirectory): a mini-app's file
// shown by the desktop (an in-place preview, else its default application), and files or a
// folder the person chooses in the desktop's file dialog, handed back as ny:// addresses:
// the app's own storage address when the choice lies there, else a new read-only grant.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "fs_members.h"

#include <velmora/logic/call/script_errors.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/file_service.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::logic::fs {

namespace stdfs = std::filesystem;

bool is_platform_file_reference(std::string_view text)
{
    auto const colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    auto const scheme = base::to_ascii_lower(text.substr(0, colon));
    return scheme == "content" || scheme == "datashare" || scheme == "file";
}

using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;
using AppPtr = std::shared_ptr<nyapp::NyApp>;

namespace {

ScriptError internal(std::string detail) { return i18n::js_internal_error(detail); }

// Looked up afresh for each call; the result may be null, so callers test it before use and reject
// with no_file_service.
std::shared_ptr<platform::FileService> file_service() { return platform::desktop_services().files; }

ScriptError no_file_service()
{
    return i18n::host_error_from_business_code_with_detail(i18n::CODE_FEATURE_NOT_SUPPORTED,
        "the desktop's file service is not available");
}

// ---- ny.openFile

std::optional<std::string> mime_for_hint(std::optional<std::string> const& hint)
{
    if (!hint)
        return std::nullopt;
    // Case is ignored but nothing else is cleaned up: "PDF" matches, ".pdf" does not. An unknown
    // hint is no error; the request then simply carries no type.
    auto const lowered = base::to_ascii_lower(*hint);
    static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
        { "pdf", "application/pdf" },
        { "doc", "application/msword" },
        { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { "ppt", "application/vnd.ms-powerpoint" },
        { "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
        { "xls", "application/vnd.ms-excel" },
        { "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
        { "zip", "application/zip" },
    };
    for (auto const& [name, mime] : TABLE)
        if (lowered == name)
            return std::string(mime);
    return std::nullopt;
}

// Ends a promise whose operation has no result to hand back: success gives undefined, failure the
// mapped platform error.
void settle_platform(std::shared_ptr<script::Deferred> const& settler, std::expected<void, platform::PlatformError> const& done)
{
    if (done)
        settler->resolve_undefined();
    else
        settler->reject(i18n::host_error_from_platform_error(done.error()));
}

// Checks everything before the desktop is asked. Up to the creation of the promise, a failure is
// returned as an error of the call; after it, each failure must reject the promise, or the script
// would wait on it for good.
Result<JSValueRef> open_file(script::CallArgs const& call)
{
    VELMORA_TRY_VOID(args::require_arguments(call, 1));
    auto options = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
    auto file_path = VELMORA_TRY(args::required_string(call.ctx, options, "filePath", "file_path"));
    auto file_type = VELMORA_TRY(args::optional_string(call.ctx, options, "fileType", "file_type"));
    auto mode_text = VELMORA_TRY(args::optional_string(call.ctx, options, "mode", "mode"));
    auto show_menu = VELMORA_TRY(args::optional_bool(call.ctx, options, "showMenu", "show_menu"));
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    auto app = calling_app(call);
    if (!app) {
        pending.settler->reject(std::move(app).error());
        return pending.promise;
    }
    // A missing or blank mode means "auto". Surrounding space is ignored but case is not, so "
    // review " is accepted and "Review" is rejected.
    auto const mode = mode_text ? std::string(base::trim(*mode_text)) : std::string();
    auto const chosen = mode.empty() ? std::string("auto") : mode;
    if (chosen != "auto" && chosen != "review" && chosen != "external") {
        pending.settler->reject(i18n::js_invalid_parameter_error("openFile requires mode to be auto, review, or external"));
        return pending.promise;
    }
    if (file_path.empty()) {
        pending.settler->reject(i18n::js_invalid_parameter_error("openFile requires filePath"));
        return pending.promise;
    }
    // The app decides whether it may reach the path, and only the resolved path goes into the
    // request, never the script's own text.
    auto resolved = (*app)->resolve_accessible_path(file_path);
    if (!resolved) {
        pending.settler->reject(i18n::host_error_from_nyapp_error(resolved.error()));
        return pending.promise;
    }
    auto service = file_service();
    if (!service) {
        pending.settler->reject(no_file_service());
        return pending.promise;
    }
    // A native path may hold bytes that are not valid UTF-8, hence the lossy conversion to text.
    platform::ReviewFileRequest request { base::utf8_lossy(resolved->native()), mime_for_hint(file_type), show_menu };
    auto settler = pending.settler;
    // An explicit "review" has no fallback: a failed preview rejects the promise. Only "auto" goes
    // on to the default application.
    if (chosen == "review") {
        service->review_file(request, [settler](auto done) { settle_platform(settler, done); });
    } else if (chosen == "external") {
        service->open_external(request, [settler](auto done) { settle_platform(settler, done); });
    } else {
        // The callback keeps its own service pointer and copy of the request, because the fallback
        // may run after this function has returned. The promise is settled once: by a successful
        // preview, or else by the outcome of the second attempt.
        service->review_file(request, [settler, service, request](auto done) mutable {
            if (done) {
                settler->resolve_undefined();
                return;
            }
            // The preview failed: the default application shows the file instead.
            service->open_external(std::move(request), [settler](auto opened) { settle_platform(settler, opened); });
        });
    }
    return pending.promise;
}

// ---- the pickers

struct PickOptions {
    // Holds only filters that kept at least one extension; empty when the script gave none.
    std::vector<platform::FileFilter> filters;
    // The text as the script gave it; dialog_default_path checks and resolves it later.
    std::optional<std::string> default_path;
};

// Only undefined counts as left out; any other value, null included, goes to require_object.
Result<std::optional<JSObjectRef>> options_argument(script::CallArgs const& call)
{
    auto const value = call.arg(0);
    if (JSValueIsUndefined(call.ctx, value))
        return std::nullopt;
    return std::optional(VELMORA_TRY(args::require_object(call.ctx, value)));
}

// Converts a script array of strings, all or nothing: ["pdf", 5] is an error, not a list of one.
Result<std::vector<std::string>> string_array(JSContextRef ctx, JSValueRef value)
{
    if (!JSValueIsArray(ctx, value))
        return std::unexpected(ScriptError::type_error("expected an array"));
    JSObjectRef array = JSValueToObject(ctx, value, nullptr);
    auto const count = VELMORA_TRY(args::array_length(ctx, array));
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Reading an element can run script code that throws. The exception is tested before the
        // item is used, because a failed read gives no usable value. A hole in the array reads as
        // undefined and fails the string test below.
        JSValueRef thrown = nullptr;
        JSValueRef item = JSObjectGetPropertyAtIndex(ctx, array, i, &thrown);
        if (thrown)
            return std::unexpected(script::error_from_exception(ctx, thrown));
        if (!JSValueIsString(ctx, item))
            return std::unexpected(ScriptError::type_error("expected a string"));
        out.push_back(VELMORA_TRY(script::to_string(ctx, item)));
    }
    return out;
}

// Reads the pickers' options before any promise exists, so a wrong type is returned as an error of
// the call. A folder picker passes false, and its "filters" member is then not even read.
Result<PickOptions> read_pick_options(script::CallArgs const& call, bool with_filters)
{
    PickOptions out;
    auto options = VELMORA_TRY(options_argument(call));
    if (!options)
        return out;
    JSContextRef ctx = call.ctx;
    if (with_filters) {
        auto value = VELMORA_TRY(script::get_property(ctx, *options, "filters"));
        // Null is treated like a missing member, here and for each filter's name and extensions.
        if (!JSValueIsUndefined(ctx, value) && !JSValueIsNull(ctx, value)) {
            if (!JSValueIsArray(ctx, value))
                return std::unexpected(args::conversion_error("filters", "expected an array"));
            JSObjectRef array = JSValueToObject(ctx, value, nullptr);
            auto count = args::array_length(ctx, array);
            // The length error is wrapped again so that its message names the "filters" option.
            if (!count)
                return std::unexpected(args::conversion_error("filters", count.error().message));
            for (std::uint32_t i = 0; i < *count; ++i) {
                JSValueRef item = JSObjectGetPropertyAtIndex(ctx, array, i, nullptr);
                if (!JSValueIsObject(ctx, item))
                    return std::unexpected(args::conversion_error("filters", "expected an object"));
                JSObjectRef filter = JSValueToObject(ctx, item, nullptr);
                platform::FileFilter converted;
                auto name = VELMORA_TRY(script::get_property(ctx, filter, "name"));
                if (!JSValueIsUndefined(ctx, name) && !JSValueIsNull(ctx, name)) {
                    if (!JSValueIsString(ctx, name))
                        return std::unexpected(args::conversion_error("filters", "Failed to convert field 'name': expected a string"));
                    converted.name = VELMORA_TRY(script::to_string(ctx, name));
                }
                auto extensions = VELMORA_TRY(script::get_property(ctx, filter, "extensions"));
                // A filter without extensions has nothing to match on and is dropped, even when it
                // has a name.
                if (JSValueIsUndefined(ctx, extensions) || JSValueIsNull(ctx, extensions))
                    continue;
                auto list = string_array(ctx, extensions);
                if (!list)
                    return std::unexpected(args::conversion_error("filters", "Failed to convert field 'extensions': " + list.error().message));
                for (auto extension : *list) {
                    auto trimmed = std::string(base::trim(extension));
                    // Leading dots go, inner ones stay: ".PDF" becomes "pdf" and ".tar.gz" becomes
                    // "tar.gz". For ".." the search finds nothing, so the erase empties the text
                    // and the test below skips it.
                    trimmed.erase(0, trimmed.find_first_not_of('.'));
                    if (trimmed.find_first_not_of('.') == std::string::npos)
                        continue;
                    converted.extensions.push_back(base::to_ascii_lower(trimmed));
                }
                // A filter whose extensions were all blank or dots is left out without an error,
                // so the dialog is not given a filter that names no extension.
                if (!converted.extensions.empty())
                    out.filters.push_back(std::move(converted));
            }
        }
    }
    out.default_path = VELMORA_TRY(args::optional_string_only(ctx, *options, "defaultPath", "default_path"));
    return out;
}

// Reduces a path to a last component fit to show as a name, or nothing when none is left. Both
// slash kinds separate, so "/a/b/" gives "b" and "C:\dir\a.txt" gives "a.txt". Trailing separators
// must go first, or a folder path would end in an empty name.
std::optional<std::string> sanitize_picked_name(std::string_view text)
{
    while (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        text.remove_suffix(1);
    if (auto slash = text.find_last_of("/\\"); slash != std::string_view::npos)
        text.remove_prefix(slash + 1);
    // Drop controls, ":" and the invisible direction and width marks a name could hide behind.
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        auto const c = static_cast<unsigned char>(text[i]);
        // The first byte gives the length of the UTF-8 character, so a dropped character goes
        // whole and no stray bytes stay behind. The clamp below handles text that ends in the
        // middle of a character.
        std::size_t width = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        width = std::min(width, text.size() - i);
        auto const piece = text.substr(i, width);
        i += width;
        if (c < 0x20 || c == ':' || c == 0x7f)
            continue;
        static constexpr std::string_view DROPPED[] = { "\xc2\x80", "\xc2\x9f", "\xe2\x80\x8b", "\xe2\x80\x8e", "\xe2\x80\x8f",
            "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7",
            "\xe2\x81\xa8", "\xe2\x81\xa9", "\xd8\x9c", "\xef\xbb\xbf" };
        // Covers the whole range of two-byte control characters, of which the table lists only the
        // two ends.
        if (piece.size() == 2 && static_cast<unsigned char>(piece[0]) == 0xc2 && static_cast<unsigned char>(piece[1]) <= 0x9f)
            continue;
        if (std::find(std::begin(DROPPED), std::end(DROPPED), piece) != std::end(DROPPED))
            continue;
        kept += piece;
    }
    auto trimmed = std::string(base::trim(kept));
    // Tested after the removals because these can create such a name: ".:." loses its colon and
    // becomes "..", which would mean the parent folder.
    if (trimmed.empty() || trimmed == "." || trimmed == "..")
        return std::nullopt;
    // Limits the name to 255 bytes; utf8_prefix picks the cut so that the length is not simply
    // chopped by hand.
    trimmed.resize(base::utf8_prefix(trimmed, 255).size());
    return trimmed;
}

// Gives each picked item a name: a path such as "/" leaves nothing after cleaning and is called
// "file".
std::string picked_name(std::string const& path)
{
    return sanitize_picked_name(path).value_or("file");
}

// Blank text counts as not given, so no starting folder is requested. A path the app may not reach
// is an error, which run_picker turns into a rejection before any dialog opens.
Result<std::optional<std::string>> dialog_default_path(nyapp::NyApp const& app, std::optional<std::string> const& text)
{
    if (!text || base::trim(*text).empty())
        return std::nullopt;
    auto resolved = app.resolve_accessible_path(base::trim(*text));
    if (!resolved)
        return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
    return base::utf8_lossy(resolved->native());
}

// A picked path as the script sees it: the app's own address, or a new read-only grant.
Result<json::Value> picked_item(nyapp::NyApp const& app, std::string const& raw, bool directory)
{
    // Used only in messages; pickFiles also reports itself as "pickFile", since this function is
    // not told about multiple selection.
    auto const api = directory ? std::string_view("pickDirectory") : std::string_view("pickFile");
    auto const path = std::string(base::trim(raw));
    if (path.empty())
        return std::unexpected(internal(fmt::format("{} returned an empty path", api)));
    // These references are refused before any path lookup, because they are not paths that the
    // app's file calls can read. Files and folders get different errors.
    if (is_platform_file_reference(path)) {
        if (directory)
            return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_FEATURE_NOT_SUPPORTED,
                "pickDirectory returned a platform directory reference, which no file API can read"));
        return std::unexpected(internal("pickFile failed to grant file access: platform file references are not readable here"));
    }
    std::string uri;
    // A failure here is not reported: it only means the choice has no address in the app yet. If
    // either step fails, uri stays empty and the grant below is tried.
    if (auto resolved = app.resolve_accessible_path(path); resolved) {
        if (auto own = app.to_uri(*resolved))
            uri = *own;
    }
    if (uri.empty()) {
        // Only an absolute path can be granted. A relative one that the app could not resolve has
        // no certain place to point to.
        if (!path.starts_with('/'))
            return std::unexpected(internal(fmt::format("{} returned an inaccessible path: {}", api, path)));
        auto granted = app.grant_transient_path_access(path, directory ? nyapp::TransientPathKind::Directory
                                                                       : nyapp::TransientPathKind::File);
        if (!granted)
            return std::unexpected(i18n::host_error_from_nyapp_error(granted.error()));
        uri = std::string(granted->as_str());
    }
    json::Value item = json::Value::object();
    item["uri"] = uri;
    // The name comes from the path the dialog returned, not from the uri, whose last part need not
    // match the chosen file.
    item["name"] = picked_name(raw);
    return item;
}

// Shared by the three pickers. It reads the options, makes the promise, resolves the starting
// folder, finds the service and opens the dialog; the settle callback then checks the dialog's
// answer and builds the result.
Result<JSValueRef> run_picker(script::CallArgs const& call, bool multiple, bool directory)
{
    auto options = VELMORA_TRY(read_pick_options(call, !directory));
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    auto app = calling_app(call);
    if (!app) {
        pending.settler->reject(std::move(app).error());
        return pending.promise;
    }
    auto start = dialog_default_path(**app, options.default_path);
    if (!start) {
        pending.settler->reject(std::move(start).error());
        return pending.promise;
    }
    auto service = file_service();
    if (!service) {
        pending.settler->reject(no_file_service());
        return pending.promise;
    }
    // Holds the app and the settler by shared pointer, so both are still there when the person
    // finally closes the dialog, long after this call has returned.
    auto const settle = [settler = pending.settler, app = *app, multiple, directory](
                            std::expected<platform::FileDialogResult, platform::PlatformError> picked) {
        if (!picked) {
            settler->reject(i18n::host_error_from_platform_error(picked.error()));
            return;
        }
        json::Value result = json::Value::object();
        // Cancelling is a normal outcome: the promise resolves with only a "canceled" status, and
        // the paths are not looked at.
        if (picked->cancelled) {
            result["status"] = "canceled";
            settler->resolve_json(std::move(result));
            return;
        }
        auto const& paths = picked->paths;
        // The counts are checked before any path is converted, so an answer of the wrong size
        // creates no grants. The folder check comes first so that zero folders get the folder
        // message rather than the file one.
        if (directory && paths.size() != 1) {
            settler->reject(internal("pickDirectory invalid payload: non-canceled result must include exactly one path"));
            return;
        }
        if (paths.empty()) {
            settler->reject(internal("pickFile invalid payload: non-canceled result must include at least one path"));
            return;
        }
        if (!multiple && paths.size() != 1) {
            settler->reject(internal("pickFile invalid payload: single selection must include exactly one path"));
            return;
        }
        json::Value items = json::Value::array();
        // One unusable path rejects the whole selection, so the script never receives a list that
        // silently lacks a chosen file.
        for (auto const& path : paths) {
            auto item = picked_item(*app, path, directory);
            if (!item) {
                settler->reject(std::move(item).error());
                return;
            }
            items.push_back(std::move(*item));
        }
        result["status"] = "ok";
        // The shape follows the picker, not the number of files: pickFiles gives a "files" array
        // even for one file, while the single pickers put uri and name beside the status. Reading
        // items[0] relies on the count checks above.
        if (multiple) {
            result["files"] = std::move(items);
        } else {
            result["uri"] = items[0]["uri"];
            result["name"] = items[0]["name"];
        }
        settler->resolve_json(std::move(result));
    };
    if (directory) {
        service->pick_directory({ std::nullopt, *start }, settle);
    } else {
        platform::PickFileRequest request;
        request.multiple = multiple;
        request.filters = std::move(options.filters);
        // The starting folder may be absent here; an invalid one has already rejected the promise.
        request.directory = *start;
        service->pick_file(std::move(request), settle);
    }
    return pending.promise;
}

}

script::NativeFunction open_file_member()
{
    return [](script::CallArgs const& call) { return open_file(call); };
}

// One file: uri and name stand directly in the result.
script::NativeFunction pick_file()
{
    return [](script::CallArgs const& call) { return run_picker(call, false, false); };
}

// One or more files, handed back under "files" in the order the dialog gave them.
script::NativeFunction pick_files()
{
    return [](script::CallArgs const& call) { return run_picker(call, true, false); };
}

// Exactly one folder; filters are ignored, and a new grant covers a directory rather than a file.
script::NativeFunction pick_directory()
{
    return [](script::CallArgs const& call) { return run_picker(call, false, true); };
}

}
