#include "web_picture.h"

#include "picture_decode.h"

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

void keep_picture(std::string_view bytes, PictureFit const& fit, GObjectPtr<GdkPixbuf> const& picture)
{
    if (fit.photo)
        return;
    auto& pictures = kept_pictures();
    pictures.keep(pictures.key(bytes, fit), picture);
}

GObjectPtr<GdkPixbuf> web_picture(std::string_view bytes, int side)
{
    return fitted_picture(bytes, { side, side });
}

}
