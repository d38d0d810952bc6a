#include "web_picture.h"

#include "picture_limits.h"

#include <velmora/base/ids/random.h>
#include <velmora/base/ids/siphash.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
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
    int width;
    int height;
    int most_side;
    bool operator==(PictureKey const&) const = default;
};

struct PictureKeyHash {
    std::size_t operator()(PictureKey const& key) const
    {
        return std::size_t(key.hash ^ (std::uint64_t(key.width) << 32) ^ (std::uint64_t(key.height) << 16) ^ std::uint64_t(key.most_side));
    }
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

    PictureKey key(std::string_view bytes, PictureFit const& fit) const
    {
        auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
        return { base::siphash_1_3(m_k0, m_k1, std::span(data, bytes.size())), bytes.size(), fit.width, fit.height,
            fit.most_side };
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
    PictureFit fit;
    bool refused = false;
};

bool within_bound(int width, int height, PictureFit const& fit, GdkPixbufFormat* format)
{
    if (width <= 0 || height <= 0)
        return false;
    if (!fit.photo)
        return width <= fit.most_side && height <= fit.most_side;
    gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    bool const jpeg = name && std::string_view(name) == "jpeg";
    g_free(name);
    return std::int64_t(width) * height <= (jpeg ? nyapp::gtk::MAX_SCALED_PIXELS : nyapp::gtk::MAX_WHOLE_PIXELS);
}

// The size a picture of that size is shown at: as large as fits the box, up or down, its
// proportions kept.
std::pair<int, int> fitted(int width, int height, PictureFit const& fit)
{
    // Scaled by the smaller of the two ratios, compared without rounding.
    bool const by_width = std::int64_t(fit.width) * height <= std::int64_t(fit.height) * width;
    if (by_width)
        return { fit.width, std::max(1, int(std::int64_t(height) * fit.width / width)) };
    return { std::max(1, int(std::int64_t(width) * fit.height / height)), fit.height };
}

// Told the declared size before the loader decodes anything: a size past the bound is refused
// (a zero size makes the loader stop), any other is fitted into the shown box.
void fit_declared_size(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    auto& fitting = *static_cast<PictureFitting*>(data);
    if (!within_bound(width, height, fitting.fit, gdk_pixbuf_loader_get_format(loader))) {
        fitting.refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    auto const [shown_width, shown_height] = fitted(width, height, fitting.fit);
    gdk_pixbuf_loader_set_size(loader, shown_width, shown_height);
}

GObjectPtr<GdkPixbuf> decode_fitted(std::string_view bytes, PictureFit const& fit)
{
    PictureFitting fitting { fit };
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
    int width = gdk_pixbuf_get_width(picture.get());
    int height = gdk_pixbuf_get_height(picture.get());
    if (!within_bound(width, height, fit, gdk_pixbuf_loader_get_format(loader.get())))
        return {};
    if (fit.photo)
        picture = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_apply_embedded_orientation(picture.get()));
    if (!picture)
        return {};
    width = gdk_pixbuf_get_width(picture.get());
    height = gdk_pixbuf_get_height(picture.get());
    auto const [shown_width, shown_height] = fitted(width, height, fit);
    if (width == shown_width && height == shown_height)
        return picture;
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(picture.get(), shown_width, shown_height, GDK_INTERP_BILINEAR));
}

}

std::optional<GObjectPtr<GdkPixbuf>> kept_picture(std::string_view bytes, PictureFit const& fit)
{
    auto& pictures = kept_pictures();
    return pictures.find(pictures.key(bytes, fit));
}

GObjectPtr<GdkPixbuf> fitted_picture(std::string_view bytes, PictureFit const& fit, std::chrono::milliseconds budget)
{
    if (bytes.empty() || bytes.size() > fit.most_bytes || fit.width <= 0 || fit.height <= 0)
        return {};
    auto const started = std::chrono::steady_clock::now();
    // In whole milliseconds: the budget may be the largest there is.
    auto const too_long = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started) > budget;
    };
    if (fit.photo) {
        auto picture = decode_fitted(bytes, fit);
        return too_long() ? GObjectPtr<GdkPixbuf>() : picture;
    }
    auto& pictures = kept_pictures();
    auto const key = pictures.key(bytes, fit);
    if (auto found = pictures.find(key))
        return *found;
    auto picture = decode_fitted(bytes, fit);
    // A picture that took longer than its budget is kept as a refusal: whoever shows it again
    // (a mini-app may, at every open) costs no decoder that long again.
    if (too_long())
        picture = {};
    pictures.keep(key, picture);
    return picture;
}

GObjectPtr<GdkPixbuf> web_picture(std::string_view bytes, int side)
{
    return fitted_picture(bytes, { side, side });
}

}
