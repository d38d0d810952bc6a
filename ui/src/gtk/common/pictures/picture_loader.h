#pragma once

// The one way a view gets a picture that a page, a mini-app or a file on disk chose: read and
// decoded off the main thread, so that no picture, however slow to read or to draw, holds the
// windows. A vector picture of a few hundred kilobytes with blur filters draws for many seconds,
// and a file named as a picture may be a FIFO or sit on a slow disk.
//
// Each picture has a time budget, counted from when a decoder takes it (not the wait behind its
// asker's other pictures): past it the view is handed no picture (its placeholder's turn), and
// the decode is stopped and kept as a refusal, so that showing it again costs nothing. Its declared size is its pixel budget (PictureFit::most_side, heard
// before any pixel is decoded), and its bytes are bounded too. A picture its header proves cheap
// (a small PNG or JPEG) decodes in place; any other, a vector picture above all, decodes in a
// process of its own (picture_process.h) that is killed at its budget, since a decode inside the
// application cannot be stopped.
//
// The loader is shared fairly: each asker (a mini-app by its id, the browser for its site icons,
// the host for its own icons) has its own queue of a few dozen asks at most (past them its own
// ask is answered with no picture at once) and its own decoders, so that however many slow
// pictures one mini-app asks for, another's, the site icons and the host's come as soon as they
// would alone, and a cheap picture waits for no heavy one, its asker's own neither.
//
//     load_picture_later(std::move(bytes), { 40, 40 }, widget, [](GtkWidget* widget, GObjectPtr<GdkPixbuf> picture) {
//         picture ? show(widget, picture) : show_placeholder(widget);
//     }, PictureAsker::app(appid));

#include "web_picture.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace velmora::ui::gtk {

// How long a picture may take to decode before its view shows none; for one drawn in a process
// of its own, the processor time that process spends, not the time it waits for a processor.
inline constexpr std::chrono::milliseconds PICTURE_DECODE_BUDGET { 1000 };

// A photograph's: larger, and held to its pixel bounds rather than a side (PictureFit::photo).
inline constexpr std::chrono::milliseconds PHOTO_DECODE_BUDGET { 5000 };
// The bytes a photograph's file may hold.
inline constexpr std::size_t MAX_PHOTO_BYTES = std::size_t { 64 } << 20;

// The fit of a photograph the person opened, into a square of `side`.
inline PictureFit photo_fit(int side) { return { side, side, 0, MAX_PHOTO_BYTES, true }; }

// Whose picture it is: each asker has its own share of the loader, queued and waited-for
// decodes alike.
class PictureAsker {
public:
    // A mini-app's picture: one it names (a toast's, its tab icons) or one it put in a call (a
    // clipboard image). No id is the host's.
    static PictureAsker app(std::string_view appid);
    // The browser's site icons: what web pages give.
    static PictureAsker browser();
    // The host's own icons: its chrome's, and a mini-app's icon as the host lists it.
    static PictureAsker host();

    std::string const& key() const { return m_key; }
    bool operator==(PictureAsker const&) const = default;

private:
    explicit PictureAsker(std::string key)
        : m_key(std::move(key))
    {
    }

    std::string m_key;
};

// Told on the main thread the owner and the picture, or no picture when there is none to show:
// the bytes hold none, pass the fit's bounds, or came too late.
using PictureShown = std::move_only_function<void(GtkWidget* owner, GObjectPtr<GdkPixbuf> picture)>;

// Decodes `bytes` off the main thread, fitted, and tells `shown` on the main thread; nothing
// when `owner` went meanwhile, in `asker`'s share. A picture decoded before at this fit is told
// at once. Main thread only.
void load_picture_later(std::string bytes, PictureFit fit, GtkWidget* owner, PictureShown shown, PictureAsker const& asker);

// The same for a file: a regular file only, opened without waiting and read under the fit's
// `most_bytes`, all off the main thread. Main thread only.
void load_picture_file_later(
    std::filesystem::path path, PictureFit fit, GtkWidget* owner, PictureShown shown, PictureAsker const& asker);

// For a picture whose bytes go on to other views (a tab's favicon, which the tab list and the
// sidebar show): decodes them off the main thread at `fit` (a file read there too), so that the
// views find them decoded at that fit, and tells `done` on the main thread the bytes when they
// hold a picture within its budget, none otherwise; in `asker`'s share. Main thread only.
using PictureBytes = std::move_only_function<void(std::optional<std::string> bytes)>;
void vet_picture_later(std::string bytes, PictureFit fit, PictureBytes done, PictureAsker const& asker);
void vet_picture_file_later(std::filesystem::path path, PictureFit fit, PictureBytes done, PictureAsker const& asker);

// Why a caller that waits for its picture has none.
enum class PictureRefusal {
    // The bytes (or the file) hold no picture, or the file is no regular one.
    NotAPicture,
    // The picture declares more pixels than picture_limits.h allows.
    TooLarge,
    // It did not draw within its budget, or the application is quitting.
    TooSlow,
    // Too many of the asker's own waited-for pictures are drawing at once.
    Busy,
    // The picture decoder could not be started (the log says why).
    NoDecoder,
    // The picture's decoder was killed from outside before it drew (the kernel's
    // out-of-memory killer): no fault of the picture's known.
    DecoderKilled,
};
using WaitedPicture = std::expected<GObjectPtr<GdkPixbuf>, PictureRefusal>;

// Waited-for pictures of one asker that decode in processes of their own at once; past these a
// further ask of that asker is refused at once, rather than more processes burn. Another
// asker's are not counted: one mini-app drawing pictures for minutes refuses only its own.
inline constexpr int MOST_WAITED_DECODES = 4;

// For a caller that is not the main thread and answers once it has the picture (an image put
// on the clipboard, a poster, a code to scan): `bytes` decoded (picture_limits.h's
// decode_picture, after its check), in place when cheap, else in a process of its own that is
// killed at `budget`, or at once when the application quits: a picture that would draw for
// minutes holds neither the caller's thread nor the quit, and burns nothing past its budget.
// Any thread.
WaitedPicture decode_picture_waiting(std::string bytes, std::chrono::milliseconds budget, PictureAsker const& asker);

// The picture a file holds, for such a caller: a regular file only, opened without waiting and
// read under `most_bytes`, decoded as above within `budget`, turned upright, and scaled down
// (never up) to `most_side` on its longer side.
WaitedPicture picture_file_now(std::filesystem::path const& path, int most_side, PictureAsker const& asker,
    std::size_t most_bytes = MAX_PHOTO_BYTES, std::chrono::milliseconds budget = PHOTO_DECODE_BUDGET);

// The application is quitting: every decode process is killed, every wait for a picture ends at
// once with TooSlow, and every later one too. Any thread.
void abandon_picture_waits();

// For a box that says what it will show until the picture comes: the picture in place of the
// box's children, or the children as they are when there is none.
PictureShown picture_in_place();

// For an icon file a mini-app names: the file loaded as above at `side` x `side`. The picture
// the file gave last time `shown` gets at once as well, so that a view built again does not
// stand blank meanwhile. Main thread only.
void web_picture_file_later(
    std::filesystem::path path, int side, GtkWidget* owner, PictureShown shown, PictureAsker const& asker);
// An image of `side` pixels that shows the icon file once it is read, and goes when the file
// holds no picture.
GtkWidget* later_icon(std::filesystem::path path, int side, PictureAsker const& asker);

}
