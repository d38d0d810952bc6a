#include "web_picture.h"

#include "main_loop.h"

#include <velmora/base/file_beneath.h>
#include <velmora/base/random.h>
#include <velmora/base/siphash.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

namespace velmora::ui::gtk {

namespace {

// How many decoded pictures are kept: every tab's icon at every side it is shown, with room to
// spare. At most a few kilobytes each.
constexpr std::size_t KEPT_PICTURES = 256;

struct PictureKey {
    std::uint64_t hash;
    std::size_t size;
    int side;
    bool operator==(PictureKey const&) const = default;
};

struct PictureKeyHash {
    std::size_t operator()(PictureKey const& key) const { return std::size_t(key.hash ^ (std::uint64_t(key.side) << 32)); }
};

// The pictures decoded last, the newest first; a refusal is kept as none, so that a picture
// that was refused is not read again either.
class KeptPictures {
public:
    KeptPictures()
    {
        // Keyed with a secret of the process's own, so that no page can make its icon's bytes
        // collide with another site's and be shown in its place.
        std::array<unsigned char, 16> secret {};
        if (!base::random_bytes(secret))
            secret.fill(0x5a);
        for (int i = 0; i < 8; ++i) {
            m_k0 = (m_k0 << 8) | secret[std::size_t(i)];
            m_k1 = (m_k1 << 8) | secret[std::size_t(8 + i)];
        }
    }

    PictureKey key(std::string_view bytes, int side) const
    {
        auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
        return { base::siphash_1_3(m_k0, m_k1, std::span(data, bytes.size())), bytes.size(), side };
    }

    // The kept answer of the key, if there is one.
    std::optional<GObjectPtr<GdkPixbuf>> find(PictureKey const& key)
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_index.find(key);
        if (found == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->second;
    }

    void keep(PictureKey const& key, GObjectPtr<GdkPixbuf> const& picture)
    {
        std::lock_guard lock(m_mutex);
        if (m_index.contains(key))
            return;
        m_order.emplace_front(key, picture);
        m_index.emplace(key, m_order.begin());
        if (m_order.size() > KEPT_PICTURES) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

private:
    std::uint64_t m_k0 = 0;
    std::uint64_t m_k1 = 0;
    std::mutex m_mutex;
    std::list<std::pair<PictureKey, GObjectPtr<GdkPixbuf>>> m_order;
    std::unordered_map<PictureKey, decltype(m_order)::iterator, PictureKeyHash> m_index;
};

KeptPictures& kept_pictures()
{
    // Never destroyed: pictures may be asked for while the process's statics go.
    static auto* pictures = new KeptPictures();
    return *pictures;
}

struct PictureFitting {
    int side;
    bool refused = false;
};

bool within_bound(int width, int height)
{
    return width > 0 && height > 0 && width <= MAX_WEB_PICTURE_SIDE && height <= MAX_WEB_PICTURE_SIDE;
}

// The size a picture of that size is shown at: its longer side the square's, up or down.
std::pair<int, int> fitted(int width, int height, int side)
{
    int const longer = std::max(width, height);
    return { std::max(1, int(std::int64_t(width) * side / longer)), std::max(1, int(std::int64_t(height) * side / longer)) };
}

// Told the declared size before the loader decodes anything: a size past the bound is refused
// (a zero size makes the loader stop), any other is fitted into the shown square.
void fit_declared_size(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    auto& fitting = *static_cast<PictureFitting*>(data);
    if (!within_bound(width, height)) {
        fitting.refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    auto const [shown_width, shown_height] = fitted(width, height, fitting.side);
    gdk_pixbuf_loader_set_size(loader, shown_width, shown_height);
}

GObjectPtr<GdkPixbuf> decode_fitted(std::string_view bytes, int side)
{
    PictureFitting fitting { side };
    auto const loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(fit_declared_size), &fitting);
    bool const written
        = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), nullptr);
    // Closed whatever the write gave: a loader is never let go open.
    bool const closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    // NB: a vector picture refused by its size still answers a picture of one pixel.
    if (!written || !closed || fitting.refused)
        return {};
    auto picture = GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    if (!picture)
        return {};
    // A format whose reader tells no size is decoded as it is: past the bound it is refused
    // still, else fitted now.
    int const width = gdk_pixbuf_get_width(picture.get());
    int const height = gdk_pixbuf_get_height(picture.get());
    if (!within_bound(width, height))
        return {};
    auto const [shown_width, shown_height] = fitted(width, height, side);
    if (width == shown_width && height == shown_height)
        return picture;
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(picture.get(), shown_width, shown_height, GDK_INTERP_BILINEAR));
}

}

GObjectPtr<GdkPixbuf> web_picture(std::string_view bytes, int side)
{
    if (bytes.empty() || bytes.size() > MAX_WEB_PICTURE_BYTES || side <= 0)
        return {};
    auto& pictures = kept_pictures();
    auto const key = pictures.key(bytes, side);
    if (auto found = pictures.find(key))
        return *found;
    auto picture = decode_fitted(bytes, side);
    pictures.keep(key, picture);
    return picture;
}

GObjectPtr<GdkPixbuf> web_picture_file(std::filesystem::path const& path, int side)
{
    // A regular file only, opened without waiting: a FIFO named as a picture never holds the
    // thread that draws.
    auto bytes = base::read_regular_file(path, MAX_WEB_PICTURE_BYTES);
    if (!bytes)
        return {};
    return web_picture(*bytes, side);
}

namespace {

// The picture each icon file last gave, by file and side, for the views that are built again
// while their icons stay (a sidebar row at each change): they show it at once, not blank until
// the file is read again. Main thread only.
class LastPictures {
public:
    static constexpr std::size_t MOST = 256;

    std::optional<GObjectPtr<GdkPixbuf>> find(std::string const& key) const
    {
        auto found = m_pictures.find(key);
        return found == m_pictures.end() ? std::nullopt : std::optional(found->second);
    }
    void keep(std::string key, GObjectPtr<GdkPixbuf> picture)
    {
        if (m_pictures.size() >= MOST && !m_pictures.contains(key))
            m_pictures.clear();
        m_pictures.insert_or_assign(std::move(key), std::move(picture));
    }

private:
    std::unordered_map<std::string, GObjectPtr<GdkPixbuf>> m_pictures;
};

LastPictures& last_pictures()
{
    static LastPictures pictures;
    return pictures;
}

}

void web_picture_file_later(std::filesystem::path path, int side, GtkWidget* owner, PictureShown shown)
{
    auto key = std::to_string(side) + ":" + path.string();
    if (auto last = last_pictures().find(key); last && *last)
        shown(owner, *last);
    base::read_regular_file_off_thread(std::move(path), MAX_WEB_PICTURE_BYTES,
        [side, key = std::move(key), owner = GObjectWeak<GtkWidget>(owner), shown = std::move(shown)](
            std::expected<std::string, std::error_code> bytes) mutable {
            run_later([side, key = std::move(key), owner = std::move(owner), shown = std::move(shown),
                          bytes = std::move(bytes)]() mutable {
                auto picture = bytes ? web_picture(*bytes, side) : GObjectPtr<GdkPixbuf>();
                last_pictures().keep(std::move(key), picture);
                if (auto const held = owner.lock())
                    shown(held.get(), std::move(picture));
            });
        });
}

GtkWidget* later_icon(std::filesystem::path path, int side)
{
    GtkWidget* image = gtk_image_new();
    gtk_widget_set_size_request(image, side, side);
    web_picture_file_later(std::move(path), side, image, [](GtkWidget* image, GObjectPtr<GdkPixbuf> picture) {
        if (picture)
            gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture.get());
        else
            gtk_widget_destroy(image);
    });
    return image;
}

}
