/*
 * Shows GTK file choosers and turns the user's response into an answer for file picks, code scans
 * and media requests. File, folder and scan requests go through show_panel, which builds the
 * chooser on the main thread, and on_response, which reads the choice, tears the chooser down and
 * answers. The answer then passes through platform::blocking, so the caller's continuation does
 * not run inside the GTK signal handler. choose_media follows the same pattern with its own
 * request record, but has no handle to close it and sends its answers from the handler itself.
 * Choosers and their records are touched only on the main thread and need no lock; the
 * process-wide choice of chooser kind is atomic instead.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/desktop/file_dialogs.h>

#include <velmora/platform/file_service.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/platform/main_thread.h>
#include <velmora/platform/native_call.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/desktop/scan_reply.h>
#include <velmora/ui/gtk/desktop/window_ops.h>

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <utility>
#include <variant>

namespace velmora::ui {

namespace {

using platform::FileDialogResult;
using platform::GCharPtr;
using platform::GObjectPtr;
using platform::PlatformError;

// What show_panel needs to build a chooser, held by value because the building happens later, in a
// posted call, when the caller's own strings may be gone.
struct PanelRequest {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    bool multiple = false;
    std::vector<platform::FileFilter> filters;
    std::optional<std::string> title;
    std::optional<std::string> directory;
};

using PanelDone = std::move_only_function<void(FileDialogResult)>;

// Declared ahead because PanelHandle::close needs on_response, while OpenPanel in turn holds a
// PanelHandle.
struct OpenPanel;
void on_response(OpenPanel* panel, int response);

// The caller's hold on a chooser: closing it on the main thread answers the chooser as
// cancelled if it is still up, and keeps one that has not come up yet from coming up.
class PanelHandle final : public platform::FileDialog, public std::enable_shared_from_this<PanelHandle> {
public:
    void close() override
    {
        // The posted call holds a shared reference, so the handle outlives a caller that drops it
        // right after closing. The pointer is cleared before on_response runs, so a second close
        // finds null and does nothing.
        platform::post_to_main([self = shared_from_this()] {
            self->closed = true;
            if (auto* open = std::exchange(self->panel, nullptr))
                on_response(open, GTK_RESPONSE_CANCEL);
        });
    }

    // Main thread only.
    bool closed = false;
    // Not owned. Set while the chooser is up and null otherwise, since on_response frees the
    // panel; a stale value here would make close() use freed memory.
    OpenPanel* panel = nullptr;
};

// One chooser on screen: its answer is read when it responds, then it is freed.
struct OpenPanel {
    // For a native chooser this is a reference that must be released; for a dialog window GTK
    // holds the reference, and destroying the widget is enough. The flag below decides which
    // teardown on_response uses.
    GObject* chooser = nullptr;
    bool native = true;
    PanelDone done;
    // Weak, so a caller may drop its handle while the chooser is up: the chooser stays and still
    // answers, it just can no longer be closed from code.
    std::weak_ptr<PanelHandle> handle;
};

// Reads the chosen files in the chooser's order. It must run before the chooser is destroyed.
FileDialogResult completed(GtkFileChooser* chooser)
{
    FileDialogResult result;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* item = files; item; item = item->next) {
        auto* file = G_FILE(item->data);
        GCharPtr path(g_file_get_path(file));
        // A file with no local path, such as one on a remote mount, gives null here and is
        // reported by its URI instead. File names may hold bytes that are not UTF-8, hence the
        // conversion on the next line.
        GCharPtr const text = path ? std::move(path) : GCharPtr(g_file_get_uri(file));
        result.paths.push_back(base::utf8_lossy(text.get()));
    }
    // The list holds a reference to each file: GLib frees the list and releases them.
    g_slist_free_full(files, g_object_unref);
    return result;
}

// The single end of a chooser, reached from the "response" signal or from PanelHandle::close. It
// frees the panel, so the pointer is dead once this returns.
void on_response(OpenPanel* panel, int response)
{
    // Unhook the handle first, so a later close() cannot reach the freed panel. When close()
    // itself led here it has already cleared the pointer, and the comparison fails.
    if (auto handle = panel->handle.lock(); handle && handle->panel == panel)
        handle->panel = nullptr;
    bool accepted = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
    FileDialogResult result;
    if (accepted)
        result = completed(GTK_FILE_CHOOSER(panel->chooser));
    // Accepting with nothing selected counts as cancelling, so an uncancelled result holds at
    // least one path.
    if (!accepted || result.paths.empty())
        result = FileDialogResult { true, {} };
    if (panel->native) {
        // A native chooser is ours, unlike a dialog window: destroyed, then let go.
        auto const native = GObjectPtr<GObject>::adopt(panel->chooser);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native.get()));
    } else {
        gtk_widget_destroy(GTK_WIDGET(panel->chooser));
    }
    // The callback is taken out and the panel freed before the call, so the callback may open
    // another chooser without meeting any state of this one.
    auto done = std::move(panel->done);
    delete panel;
    done(std::move(result));
}

// Shows a chooser on the main thread; `done` runs there when the user answers or the chooser is
// closed through the handle.
std::shared_ptr<PanelHandle> show_panel(PanelRequest request, FileDialogChoice choice, PanelDone done)
{
    // Returned before the chooser need exist: the handle's panel stays null until the posted call
    // runs.
    auto handle = std::make_shared<PanelHandle>();
    platform::post_to_main([request = std::move(request), choice, done = std::move(done), handle]() mutable {
        // Closed before it came up: no chooser is built, yet the caller still gets its one
        // cancelled answer.
        if (handle->closed) {
            done(FileDialogResult { true, {} });
            return;
        }
        char const* title = request.title ? request.title->c_str() : nullptr;
        auto* panel = new OpenPanel { nullptr, choice.native, std::move(done), handle };
        // Set before the chooser is shown, so a close() that runs after this call finds the panel.
        handle->panel = panel;
        if (choice.native) {
            // Null labels let GTK supply its own button texts. The dialog window below has no
            // buttons of its own, so it names them along with the responses that on_response tests
            // for.
            panel->chooser = G_OBJECT(gtk_file_chooser_native_new(title, nullptr, request.action, nullptr, nullptr));
        } else {
            panel->chooser = G_OBJECT(gtk_file_chooser_dialog_new(title, nullptr, request.action, "_Cancel",
                GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr));
        }
        auto* chooser = GTK_FILE_CHOOSER(panel->chooser);
        gtk_file_chooser_set_select_multiple(chooser, request.multiple);
        if (request.directory && !request.directory->empty())
            gtk_file_chooser_set_current_folder(chooser, request.directory->c_str());
        for (auto const& filter : chooser_filters(request.filters)) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (auto const& pattern : filter.patterns)
                gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
            // The chooser takes over the filter's floating reference, so there is nothing to
            // release here.
            gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
        // Connected swapped, so the panel arrives as the first argument in place of the chooser.
        g_signal_connect_swapped(panel->chooser, "response", G_CALLBACK(+[](OpenPanel* p, int response) {
            on_response(p, response);
        }), panel);
        if (choice.native)
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel->chooser));
        else
            gtk_widget_show(GTK_WIDGET(panel->chooser));
    });
    return handle;
}

// The answer leaves the main thread before the caller's continuation runs.
template<typename T>
void answer_off_main(std::expected<T, PlatformError> value, platform::FileDone<T> done)
{
    // The value sits behind a shared pointer, so copies of the work share one value. It is moved
    // out when the work runs, which makes the work good for a single run.
    auto shared = std::make_shared<std::expected<T, PlatformError>>(std::move(value));
    platform::blocking<T>([shared]() mutable { return std::move(*shared); }, std::move(done));
}

// The chooser kind is fixed when the service is made: a later set_app_file_dialog_choice does not
// change it.
class GtkFileService final : public platform::FileService {
public:
    GtkFileService(std::shared_ptr<platform::UiCallbacks> ui, FileDialogChoice choice)
        : m_ui(std::move(ui))
        , m_choice(choice)
    {
    }

    std::shared_ptr<platform::FileDialog> pick_file(platform::PickFileRequest request, platform::FileDone<FileDialogResult> done) override
    {
        PanelRequest panel { GTK_FILE_CHOOSER_ACTION_OPEN, request.multiple, std::move(request.filters),
            std::move(request.title), std::move(request.directory) };
        // Mutable because the callback is moved out of the closure, which therefore answers only
        // once.
        return show_panel(std::move(panel), m_choice, [done = std::move(done)](FileDialogResult result) mutable {
            answer_off_main<FileDialogResult>(std::move(result), std::move(done));
        });
    }

    std::shared_ptr<platform::FileDialog> pick_directory(
        platform::PickDirectoryRequest request, platform::FileDone<FileDialogResult> done) override
    {
        PanelRequest panel { GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, {}, std::move(request.title),
            std::move(request.directory) };
        return show_panel(std::move(panel), m_choice, [done = std::move(done)](FileDialogResult result) mutable {
            answer_off_main<FileDialogResult>(std::move(result), std::move(done));
        });
    }

    void reveal_in_file_manager(std::string path, platform::FileDone<void> done) override
    {
        // The closure holds its own reference to the UI callbacks, so the call stays valid even if
        // this service is destroyed before it runs.
        hand_over([ui = m_ui, path = std::move(path)] { return ui->reveal_in_file_manager(path); },
            "Failed to reveal path in file manager", std::move(done));
    }

    void review_file(platform::ReviewFileRequest request, platform::FileDone<void> done) override
    {
        hand_over(
            [ui = m_ui, request = std::move(request)] {
                // An absent type is passed as an empty string, and an absent menu flag means the
                // menu is shown.
                return ui->review_document(request.path, request.mime_type.value_or(""), request.show_menu.value_or(true));
            },
            "Failed to review file", std::move(done));
    }

    void open_external(platform::ReviewFileRequest request, platform::FileDone<void> done) override
    {
        hand_over(
            [ui = m_ui, request = std::move(request)] {
                return ui->open_document_external(
                    request.path, request.mime_type.value_or(""), request.show_menu.value_or(true));
            },
            "Failed to open file externally", std::move(done));
    }

private:
    // Runs a yes-or-no UI call through platform::blocking and turns false into a platform error
    // with the given text. That text is kept as a bare pointer, so it must outlive the call; the
    // callers pass literals.
    static void hand_over(std::function<bool()> call, char const* failure, platform::FileDone<void> done)
    {
        // The work needs a value to return, so monostate stands for success and the continuation
        // turns it into the empty result the caller expects.
        platform::blocking<std::monostate>(
            [call = std::move(call), failure]() -> std::expected<std::monostate, PlatformError> {
                if (!call())
                    return std::unexpected(PlatformError::platform(failure));
                return std::monostate {};
            },
            [done = std::move(done)](std::expected<std::monostate, PlatformError> result) mutable {
                if (!result)
                    done(std::unexpected(result.error()));
                else
                    done({});
            });
    }

    std::shared_ptr<platform::UiCallbacks> m_ui;
    FileDialogChoice m_choice;
};

class Scanner final : public platform::CodeScanner {
public:
    explicit Scanner(FileDialogChoice choice)
        : m_choice(choice)
    {
    }
    // The flag between the kinds and the app id is ignored. Three outcomes stay apart: an error is
    // passed on, a cancelled pick gives an empty optional, and a scanned code gives a result.
    void scan_picked_image(std::vector<std::string> kinds, bool, std::string appid,
        platform::FileDone<std::optional<platform::ScanCodeResult>> done) override
    {
        scan_code_desktop(
            std::move(kinds), std::move(appid),
            [done = std::move(done)](ScanOutcome outcome) mutable {
                if (!outcome)
                    return done(std::unexpected(outcome.error()));
                if (!*outcome)
                    return done(std::optional<platform::ScanCodeResult> {});
                // The scan's pair and ScanCodeResult list their two parts in opposite order, so
                // second goes first here and in scan_code.
                done(std::optional(platform::ScanCodeResult { (*outcome)->second, (*outcome)->first }));
            },
            m_choice);
    }
    void scan_code(std::string image_path, platform::FileDone<platform::ScanCodeResult> done) override
    {
        platform::blocking<platform::ScanCodeResult>(
            [image_path = std::move(image_path)]() -> std::expected<platform::ScanCodeResult, PlatformError> {
                // Asked by the host, for a file it named.
                auto scanned = scan_code_image(image_path, {}, {});
                if (!scanned)
                    return std::unexpected(PlatformError::platform(scanned.error()));
                return platform::ScanCodeResult { scanned->second, scanned->first };
            },
            std::move(done));
    }

private:
    FileDialogChoice m_choice;
};

}

namespace {
// Atomic, so the choice can be set and read from different threads. Native choosers are used until
// it is set.
std::atomic<bool> g_native_dialogs { true };
}

void set_app_file_dialog_choice(FileDialogChoice choice) { g_native_dialogs = choice.native; }

FileDialogChoice app_file_dialog_choice() { return { g_native_dialogs.load() }; }

std::shared_ptr<platform::FileService> make_gtk_file_service(
    std::shared_ptr<platform::UiCallbacks> ui, FileDialogChoice choice)
{
    return std::make_shared<GtkFileService>(std::move(ui), choice);
}

std::shared_ptr<platform::CodeScanner> make_code_scanner(FileDialogChoice choice)
{
    return std::make_shared<Scanner>(choice);
}

void scan_code_desktop(std::vector<std::string> kinds, std::string appid, std::move_only_function<void(ScanOutcome)> done, FileDialogChoice choice)
{
    PanelRequest panel { GTK_FILE_CHOOSER_ACTION_OPEN, false,
        { platform::FileFilter { "Images", { "png", "jpg", "jpeg", "bmp", "gif", "webp", "tiff", "tif" } } },
        "Select image to scan", std::nullopt };
    // The handle is dropped, so a scan's chooser ends only by the user's response.
    show_panel(std::move(panel), choice, [kinds = std::move(kinds), appid = std::move(appid), done = std::move(done)](FileDialogResult picked) mutable {
        using Code = std::optional<std::pair<std::string, std::string>>;
        platform::blocking<Code>(
            [kinds = std::move(kinds), appid = std::move(appid), picked = std::move(picked)]() -> std::expected<Code, PlatformError> {
                // A cancelled pick is a success without a code, not an error, so each caller can
                // decide how to report it.
                if (picked.cancelled || picked.paths.empty())
                    return Code {};
                // The chooser allows a single file, so the front path is the whole selection.
                auto scanned = scan_code_image(picked.paths.front(), kinds, appid);
                if (!scanned)
                    return std::unexpected(PlatformError::platform(scanned.error()));
                return Code { std::move(*scanned) };
            },
            std::move(done));
    });
}

void scan_code_reply(std::vector<std::string> kinds,
    std::move_only_function<void(std::expected<std::string, platform::PlatformError>)> done, FileDialogChoice choice)
{
    constexpr std::uint32_t USER_CANCELED = 2000;
    scan_code_desktop(
        std::move(kinds), {},
        [done = std::move(done)](ScanOutcome outcome) mutable {
            if (!outcome)
                return done(std::unexpected(outcome.error()));
            // Here a cancelled pick does become an error, a business one with its own code, which
            // the page can tell from the platform error of a failed scan.
            if (!*outcome)
                return done(std::unexpected(PlatformError::business(USER_CANCELED)));
            done(scan_reply_json((*outcome)->first, (*outcome)->second));
        },
        choice);
}

}

namespace velmora::ui {

namespace {

// Sorts an extension into "image" or "video", or none for anything else. Audio counts as "video":
// a type of audio/mpeg gives "video", while image/png gives "image".
std::optional<std::string> media_type_of_extension(std::string const& extension)
{
    // The guess rests on a made-up file name alone, with no data passed, so the chosen file is
    // never opened. For "png" the name is "file.png".
    std::string name = "file." + extension;
    gboolean uncertain = FALSE;
    GCharPtr const type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
    GCharPtr const mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    std::string text = platform::text_of(mime);
    // A guess GLib is unsure of is treated like an unknown type.
    if (uncertain || text.empty())
        return std::nullopt;
    if (text.starts_with("image/"))
        return "image";
    if (text.starts_with("video/") || text.starts_with("audio/"))
        return "video";
    return std::nullopt;
}

}

void choose_media(std::string mode, std::uint32_t limit, MediaAnswer send, FileDialogChoice choice)
{
    mode = base::to_ascii_lower(mode);
    // A limit of 0 is raised to 1, so at least one file can be chosen.
    limit = std::max<std::uint32_t>(limit, 1);
    platform::post_to_main([mode, limit, send = std::move(send), choice]() mutable {
        auto* chooser = choice.native
            ? G_OBJECT(gtk_file_chooser_native_new("Choose Media", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "Choose", nullptr))
            : G_OBJECT(gtk_file_chooser_dialog_new("Choose Media", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                GTK_RESPONSE_CANCEL, "Choose", GTK_RESPONSE_ACCEPT, nullptr));
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), limit > 1);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "Media");
        // "video" leaves out images and "image" leaves out videos; any other mode offers both.
        if (mode != "video")
            gtk_file_filter_add_mime_type(filter, "image/*");
        if (mode != "image")
            gtk_file_filter_add_mime_type(filter, "video/*");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        // Carries what the response handler needs, since a handler without captures can take only
        // a pointer. The handler frees it.
        struct Request {
            GObject* chooser;
            bool native;
            std::string mode;
            std::uint32_t limit;
            MediaAnswer send;
        };
        auto* request = new Request { chooser, choice.native, mode, limit, std::move(send) };
        g_signal_connect_swapped(chooser, "response", G_CALLBACK(+[](Request* r, int response) {
            bool confirmed = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
            std::vector<std::string> chosen;
            if (confirmed) {
                GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(r->chooser));
                // GTK cannot cap a multiple selection, so the cap is applied here: with a limit of
                // 3 and 5 files selected, the first 3 are kept. Freeing the list still releases
                // all 5.
                for (GSList* item = files; item && chosen.size() < r->limit; item = item->next) {
                    GCharPtr const path(g_file_get_path(G_FILE(item->data)));
                    chosen.push_back(platform::text_of(path));
                }
                // GLib frees the list and releases the file each entry holds.
                g_slist_free_full(files, g_object_unref);
            }
            if (r->native) {
                // A native chooser is ours, unlike a dialog window: destroyed, then let go.
                auto const native = GObjectPtr<GObject>::adopt(r->chooser);
                gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native.get()));
            } else {
                gtk_widget_destroy(GTK_WIDGET(r->chooser));
            }
            // The answers are worked out while the request still holds the mode. The callback is
            // then moved out and the request freed before the first send, which may therefore
            // start a new choice.
            auto answers = media_answers(confirmed, chosen, r->mode, media_type_of_extension);
            auto send = std::move(r->send);
            delete r;
            for (auto const& [ok, text] : answers)
                send(ok, text);
        }), request);
        if (choice.native)
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        else
            gtk_widget_show(GTK_WIDGET(chooser));
    });
}

}
