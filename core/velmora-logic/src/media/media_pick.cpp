// ny.pickMedia and the photo-album saves. Picking asks which source to use when two were
// requested, lets the desktop's media chooser answer, and hands every chosen item back as a
// ny:// address the app may read: its own address for a file in its storage, a transient grant
// for any other file, a copy in its temp folder for album media that is no file at all.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "media_pick.h"
#include "ui/ui_dialogs.h"
#include "ui/ui_members.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/json/lenient.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/fs/fs_paths.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/platform/platform.h>
#include <velmora/service/storage.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmora::logic::media {

namespace stdfs = std::filesystem;
using script::ScriptError;
// Turns one script call into a promise that is settled later from the desktop's answers. Options
// are first read as they stand, then plan_pick checks their words and fills in defaults; one
// source goes straight to the chooser, two go through the action sheet first. The chooser's text
// is parsed into keys, and each usable key becomes an entry holding an address. Errors met before
// the promise exists are returned from the call itself, later ones reject the promise. The
// callbacks own the app and the settler, because the answers may come after the call has returned.
// Saving follows the same split but asks the platform directly and settles before it returns.
template<typename T>
using Result = std::expected<T, ScriptError>;
using AppPtr = std::shared_ptr<nyapp::NyApp>;

namespace {

// Used by plan_pick when the options hold no count. A count that is present goes to the chooser as
// it is, with no limit applied here.
constexpr std::uint32_t DEFAULT_COUNT = 9;
// The business error code that ask_chooser reads as the person backing out, which resolves the
// promise instead of rejecting it.
constexpr std::uint32_t USER_CANCELED = 2000;
// Accepted values for a video's extension hint, in the form that `clean` produces: lower case and
// without a dot. An extension taken from the address itself is not held against this list.
constexpr std::string_view VIDEO_EXTENSIONS[] = { "mp4", "mov", "m4v", "avi", "mkv", "webm", "3gp", "3gpp" };

ScriptError internal(std::string_view detail) { return i18n::js_internal_error(detail); }

// Backing out is an ordinary result, so scripts see a resolved promise with this status. It serves
// a dismissed action sheet, the chooser's cancel code and an empty answer from the chooser.
json::Value canceled() { return json::Value { { "status", "canceled" } }; }

// Full Unicode lower-casing of the tokens the options carry.
std::string lower(std::string_view text)
{
    std::string out;
    // The root locale keeps the result independent of the device's language. Under Turkish rules
    // "IMAGE" would get a dotless i and no longer match "image".
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

Result<PickMediaOptions> read_options(script::CallArgs const& call)
{
    PickMediaOptions out;
    auto const value = call.arg(0);
    // With no argument each option stays unset and plan_pick supplies the defaults. Only undefined
    // takes this way out; null goes on to require_object.
    if (JSValueIsUndefined(call.ctx, value))
        return out;
    auto options = VELMORA_TRY(args::require_object(call.ctx, value));
    out.count = VELMORA_TRY(args::optional_uint32(call.ctx, options, "count", "count"));
    out.media_type = VELMORA_TRY(args::optional_string_array(call.ctx, options, "mediaType", "media_type"));
    out.source_type = VELMORA_TRY(args::optional_string_array(call.ctx, options, "sourceType", "source_type"));
    out.camera = VELMORA_TRY(args::optional_string(call.ctx, options, "camera", "camera"));
    out.max_duration = VELMORA_TRY(args::optional_number(call.ctx, options, "maxDurationSeconds", "max_duration"));
    return out;
}

// The extension of a copy: a video keeps its hinted or named one, anything else is a JPEG.
std::string copy_extension(MediaKey const& key)
{
    // Reduces " .MP4" to "mp4". Text made up of dots alone becomes empty, since find_first_not_of
    // then returns npos and erase removes everything.
    auto const clean = [](std::string_view text) {
        auto trimmed = std::string(base::trim(text));
        trimmed.erase(0, trimmed.find_first_not_of('.'));
        return base::to_ascii_lower(trimmed);
    };
    if (key.file_type != "video")
        return "jpg";
    if (key.file_ext) {
        auto hinted = clean(*key.file_ext);
        // A hint outside the list is ignored rather than refused, and the name in the address is
        // tried next.
        if (std::ranges::find(VIDEO_EXTENSIONS, hinted) != std::end(VIDEO_EXTENSIONS))
            return hinted;
    }
    auto const uri = std::string_view(key.uri).substr(0, key.uri.find_first_of("?#"));
    auto const name = uri.substr(uri.find_last_of('/') == std::string_view::npos ? 0 : uri.find_last_of('/') + 1);
    if (auto dot = name.find_last_of('.'); dot != std::string_view::npos) {
        auto named = clean(name.substr(dot + 1));
        // A name that ends in a dot yields nothing here and falls through to "mp4".
        if (!named.empty())
            return named;
    }
    return "mp4";
}

// Makes a file of its own for an album item and returns its address. The steps depend on each
// other: the folder must exist before the copy, the size is known after it, and the address is
// handed out once the quota has accepted the file.
Result<std::string> copy_into_temp(nyapp::NyApp const& app, platform::Platform const& platform, MediaKey const& key)
{
    std::string folder = "media-";
    // Characters other than letters, digits and '-' become '_', so the chooser's type stays one
    // folder name: "a/b" gives "media-a_b", not a nested path. The cast matters because isalnum is
    // undefined for negative char values.
    for (char c : key.file_type)
        folder += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    stdfs::path const directory = app.temp_dir() / folder;
    std::error_code ec;
    stdfs::create_directories(directory, ec);
    if (ec)
        return std::unexpected(internal(fmt::format("temp unavailable: I/O error: Failed to create temp output directory: {}", ec.message())));
    auto const extension = copy_extension(key);
    // A random name keeps copies apart, even when the same item is picked twice.
    auto const file = directory / (base::random_uuid_v4() + (extension.empty() ? "" : "." + extension));
    stdfs::create_directories(file.parent_path(), ec);
    if (ec)
        return std::unexpected(internal(fmt::format("pickMedia failed to create temp directory {}: {}",
            base::utf8_lossy(file.parent_path().native()), ec.message())));
    if (auto copied = platform.copy_album_media_to_file(key.uri, file.string()); !copied) {
        // Clears whatever a failed copy may have left. The removal's own error goes into `ec` and
        // is ignored, so the script is told why the copy failed.
        stdfs::remove(file, ec);
        return std::unexpected(i18n::host_error_from_platform_error(copied.error()));
    }
    auto const size = nyapp::cache::path_size(file);
    // The quota is checked after copying because the size is measured on the finished file. A
    // refused file is removed again, so it does not go on taking up temp space.
    if (auto refused = service::storage::ensure_temp_quota(app.temp_dir(), file, size); !refused) {
        stdfs::remove(file, ec);
        return std::unexpected(fs::quota_error_to_js(refused.error()));
    }
    return response_path_for_media(app, file);
}

// What the chooser's answer becomes: the entries, or none for a cancelled result.
Result<std::optional<json::Value>> entries_for(nyapp::NyApp const& app, platform::Platform const& platform, std::string const& text)
{
    // An unreadable answer fails the whole pick, as does an error on a single item further down.
    // Entries are returned together or not at all.
    auto keys = VELMORA_TRY(parse_media_keys(text));
    json::Value entries = json::Value::array();
    for (auto const& key : keys) {
        auto const uri = std::string(base::trim(key.uri));
        // A blank address is skipped without failing its neighbours. The check after the loop
        // notices when nothing else was left.
        if (uri.empty())
            continue;
        // This is the text a script object turns into when it is used as a string, so it shows
        // that an object was passed where a path belongs.
        if (base::to_ascii_lower(uri) == "[object object]")
            return std::unexpected(internal("pickMedia invalid payload: media uri must be string path, got [object Object]"));
        std::string local;
        if (uri.starts_with("file://") && uri.size() > 7 && uri[7] == '/')
            local = uri.substr(7);
        else if (uri.starts_with('/'))
            local = uri;
        std::string address;
        if (!local.empty()) {
            auto resolved = app.resolve_accessible_path(local);
            // Both tests are needed: a path may be accessible to the app and still have no address
            // of its own. In that case it takes the grant below, like a path that did not resolve.
            if (resolved && app.to_uri(*resolved)) {
                address = VELMORA_TRY(response_path_for_media(app, *resolved));
            } else {
                auto granted = app.grant_transient_file_access(local);
                if (!granted)
                    return std::unexpected(i18n::host_error_from_nyapp_error(granted.error()));
                address = granted->as_str();
            }
        } else if (auto resolved = app.resolve_accessible_path(uri)) {
            address = VELMORA_TRY(response_path_for_media(app, *resolved));
        } else {
            // The key is rebuilt around the trimmed address, while the type and the extension hint
            // stay as the chooser gave them because copy_extension needs both.
            address = VELMORA_TRY(copy_into_temp(app, platform, MediaKey { uri, key.file_type, key.is_original, key.file_ext }));
        }
        entries.push_back(json::Value { { "uri", address }, { "fileType", key.file_type }, { "isOriginal", key.is_original } });
    }
    if (entries.empty()) {
        // Separates two kinds of empty result. The answer `[]` has no keys and counts as
        // cancelled; `[{"uri":" "}]` has a key that was skipped and is an error.
        if (!keys.empty())
            return std::unexpected(internal("pickMedia invalid payload: every selected entry was unusable"));
        return std::nullopt;
    }
    return std::optional(std::move(entries));
}

// Expects plan.source to be settled already, either by pick for a single source or by the action
// sheet's answer.
void ask_chooser(AppPtr const& app, PickMediaRequestPlan plan, std::shared_ptr<script::Deferred> const& settler)
{
    auto const platform = app->runtime();
    platform::PickMediaRequest request;
    request.count = plan.count;
    request.media_type = std::string(to_word(plan.kind));
    // The request takes a list, but the plan has been narrowed to one source by now, so it holds
    // exactly one word.
    request.source_types = { std::string(plan.source == PickSource::Camera ? "camera" : "album") };
    request.camera = plan.front_camera ? "front" : "back";
    request.max_duration = plan.max_duration;
    // The callback captures the settler, the app and the platform, which keeps them usable until
    // the chooser answers, long after pick may have returned.
    platform->pick_media(request, [settler, app, platform](std::expected<std::string, platform::PlatformError> answer) {
        if (!answer) {
            // Kind and code must both match. The same number under another kind of error is a real
            // failure and rejects the promise.
            if (answer.error().kind() == platform::PlatformError::Kind::BusinessError && answer.error().code() == USER_CANCELED)
                return settler->resolve_json(canceled());
            return settler->reject(i18n::host_error_from_platform_error(answer.error()));
        }
        auto entries = entries_for(*app, *platform, *answer);
        if (!entries)
            return settler->reject(std::move(entries).error());
        if (!*entries)
            return settler->resolve_json(canceled());
        json::Value result { { "status", "ok" } };
        result["entries"] = std::move(**entries);
        settler->resolve_json(std::move(result));
    });
}

// With two sources the person picks one in an action sheet on the app's current page.
void choose_source(AppPtr const& app, PickMediaRequestPlan plan, std::vector<PickSource> sources,
    std::shared_ptr<script::Deferred> const& settler)
{
    ui::ActionSheetOptions sheet;
    for (auto source : sources) {
        auto const label = std::string(source == PickSource::Camera ? "Camera" : "Album");
        // Items are added in the order of `sources`, because the sheet reports a position and that
        // position is looked up in `sources` below.
        sheet.items.push_back({ label, label });
    }
    ui::call_page_dialog<ui::ViewActionSheetResult>(app, "ui.showActionSheet", ui::action_sheet_params(sheet),
        "pickMedia source picker failed: ",
        [app, plan, sources, settler](std::expected<ui::ViewActionSheetResult, ScriptError> answer) mutable {
            if (!answer)
                return settler->reject(std::move(answer).error());
            // A negative index means that no item was tapped. Testing it first also makes the
            // unsigned conversion in the next check sound.
            if (answer->tap_index < 0)
                return settler->resolve_json(canceled());
            if (static_cast<std::uint64_t>(answer->tap_index) >= sources.size())
                return settler->reject(internal("pickMedia source picker returned invalid index"));
            // With the sources camera and album, index 1 selects the album. The lambda is mutable
            // because it completes its own copy of the plan.
            plan.source = sources[static_cast<std::size_t>(answer->tap_index)];
            ask_chooser(app, plan, settler);
        });
}

// Options are read before the promise is made, so badly typed ones fail the call directly. From
// there on a failure rejects the promise, and the promise is still returned.
Result<JSValueRef> pick(script::CallArgs const& call)
{
    auto options = VELMORA_TRY(read_options(call));
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    auto const& settler = pending.settler;
    auto app = calling_app(call);
    if (!app) {
        settler->reject(std::move(app).error());
        return pending.promise;
    }
    auto plan = plan_pick(options);
    if (!plan) {
        settler->reject(std::move(plan).error());
        return pending.promise;
    }
    // plan_pick leaves at least one source and removes repeats of the two possible ones, so
    // front() is valid here and the other branch has exactly two.
    if (plan->sources.size() == 1) {
        plan->plan.source = plan->sources.front();
        ask_chooser(*app, plan->plan, settler);
    } else {
        choose_source(*app, plan->plan, plan->sources, settler);
    }
    return pending.promise;
}

// Shared by both album saves, with `video` choosing the platform call. The path must resolve as
// one the app may access before the platform sees it. The platform reports its result at once, so
// the promise is already settled when it is returned.
Result<JSValueRef> save(script::CallArgs const& call, bool video)
{
    VELMORA_TRY_VOID(args::require_arguments(call, 1));
    auto options = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
    auto file_path = VELMORA_TRY(args::required_string(call.ctx, options, "filePath", "file_path"));
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    auto app = calling_app(call);
    if (!app) {
        pending.settler->reject(std::move(app).error());
        return pending.promise;
    }
    auto resolved = (*app)->resolve_accessible_path(file_path);
    if (!resolved) {
        pending.settler->reject(i18n::host_error_from_nyapp_error(resolved.error()));
        return pending.promise;
    }
    auto const path = base::utf8_lossy(resolved->native());
    auto const& platform = *(*app)->runtime();
    auto saved = video ? platform.save_video_to_photos_album(path) : platform.save_image_to_photos_album(path);
    if (saved)
        pending.settler->resolve_undefined();
    else
        pending.settler->reject(i18n::host_error_from_platform_error(saved.error()));
    return pending.promise;
}

}

std::string_view to_word(PickKind kind)
{
    switch (kind) {
    case PickKind::Image:
        return "image";
    case PickKind::Video:
        return "video";
    case PickKind::Mix:
        // Mix leaves the switch to share the final return, which also gives the function a result
        // for a value outside the enumerators.
        break;
    }
    return "mix";
}

// Works on the options alone and asks nothing of the app or the platform. The first unknown word
// ends it, with the lower-cased word quoted in the error.
std::expected<PickPlan, ScriptError> plan_pick(PickMediaOptions const& options)
{
    PickPlan out;
    bool image = false, video = false;
    for (auto const& token : options.media_type.value_or(std::vector<std::string> { "image", "video" })) {
        auto const word = lower(token);
        if (word == "image")
            image = true;
        else if (word == "video")
            video = true;
        else
            return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("pickMedia invalid mediaType token \"{}\"", word)));
    }
    // Both words give Mix, and so does an empty list, which leaves both flags false. A missing
    // list stands for both words and ends up the same.
    out.plan.kind = image && !video ? PickKind::Image : video && !image ? PickKind::Video : PickKind::Mix;
    for (auto const& token : options.source_type.value_or(std::vector<std::string> { "album" })) {
        auto const word = lower(token);
        PickSource source;
        if (word == "album")
            source = PickSource::Album;
        else if (word == "camera")
            source = PickSource::Camera;
        else
            return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("pickMedia invalid sourceType token \"{}\"", word)));
        // Repeats are dropped and the first-seen order is kept, as it becomes the order in the
        // action sheet: "camera", "album", "CAMERA" gives Camera, Album.
        if (std::ranges::find(out.sources, source) == out.sources.end())
            out.sources.push_back(source);
    }
    if (out.sources.empty())
        out.sources.push_back(PickSource::Album);
    // Testing the sign bit drops negative values and also -0.0, leaving the duration unset.
    if (options.max_duration && !std::signbit(*options.max_duration)) {
        // NaN and values that are too large become the largest 32-bit number, which keeps the cast
        // below defined. For example, 12.5 rounds to 13 and 1e12 becomes 4294967295.
        double const capped = std::isnan(*options.max_duration) ? 4294967295.0 : std::min(*options.max_duration, 4294967295.0);
        out.plan.max_duration = static_cast<std::uint32_t>(std::clamp(std::round(capped), 0.0, 4294967295.0));
    }
    out.plan.count = options.count.value_or(DEFAULT_COUNT);
    // Words other than "front" are not refused; they select the back camera.
    out.plan.front_camera = options.camera && lower(*options.camera) == "front";
    return out;
}

// Reads the answer in full before anything is copied or granted. One malformed item discards the
// whole list, and the error gives its zero-based position.
std::expected<std::vector<MediaKey>, ScriptError> parse_media_keys(std::string const& text)
{
    nlohmann::json parsed;
    try {
        // The throwing parser is used for its message, which is passed on in the error.
        parsed = velmora::json::parse_lenient_or_throw<nlohmann::json>(text);
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(internal(fmt::format("pickMedia invalid payload: {}", error.what())));
    }
    if (!parsed.is_array())
        return std::unexpected(internal("pickMedia invalid payload: expected array"));
    auto const malformed = [](std::string_view reason) {
        return std::unexpected(internal(fmt::format("pickMedia invalid media array payload: {}", reason)));
    };
    std::vector<MediaKey> keys;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        auto const& item = parsed[i];
        MediaKey key;
        nlohmann::json uri, type, original, ext;
        if (item.is_array()) {
            // Values in the array form go by position and may be left off from the end.
            // `["/a.mp4","video"]` gives a video that counts as original and has no extension
            // hint.
            if (item.empty() || item.size() > 4)
                return malformed(fmt::format("item {} must hold one to four values", i));
            uri = item[0];
            type = item.size() > 1 ? item[1] : nlohmann::json();
            original = item.size() > 2 ? item[2] : nlohmann::json();
            ext = item.size() > 3 ? item[3] : nlohmann::json();
        } else if (item.is_object()) {
            // Checked first because reading a missing key from a const JSON object with [] is
            // undefined in this library.
            if (!item.contains("uri"))
                return malformed(fmt::format("item {} is missing field `uri`", i));
            uri = item["uri"];
            // A missing field becomes null, so the checks below treat an absent field and an
            // explicit null alike.
            type = item.value("fileType", nlohmann::json());
            original = item.value("isOriginal", nlohmann::json());
            ext = item.value("fileExt", nlohmann::json());
        } else {
            return malformed(fmt::format("item {} must be an object", i));
        }
        if (!uri.is_string())
            return malformed(fmt::format("item {}: `uri` must be a string", i));
        key.uri = uri.get<std::string>();
        if (!type.is_null() && !type.is_string())
            return malformed(fmt::format("item {}: `fileType` must be a string", i));
        key.file_type = type.is_string() ? type.get<std::string>() : std::string(default_kind());
        if (!original.is_null() && !original.is_boolean())
            return malformed(fmt::format("item {}: `isOriginal` must be a boolean", i));
        key.is_original = original.is_boolean() ? original.get<bool>() : true;
        if (!ext.is_null() && !ext.is_string())
            return malformed(fmt::format("item {}: `fileExt` must be a string or null", i));
        if (ext.is_string())
            key.file_ext = ext.get<std::string>();
        keys.push_back(std::move(key));
    }
    return keys;
}

std::string_view default_kind() { return "image"; }

// Serves files that already had an address and fresh temp copies alike. An address is expected to
// exist by this point, so its absence is reported as an internal error.
std::expected<std::string, ScriptError> response_path_for_media(nyapp::NyApp const& app, stdfs::path const& path)
{
    auto uri = app.to_uri(path);
    if (!uri)
        return std::unexpected(internal("pickMedia failed to convert output path to ny:// uri"));
    return *uri;
}

script::NativeFunction pick_media() { return pick; }
script::NativeFunction save_image_to_photos_album()
{
    return [](script::CallArgs const& call) { return save(call, false); };
}
script::NativeFunction save_video_to_photos_album()
{
    return [](script::CallArgs const& call) { return save(call, true); };
}

}
