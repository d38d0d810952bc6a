#pragma once

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/desktop/clipboard.h>

namespace velmora::ui {

// The desktop clipboard (not the primary selection) through GTK. Main thread only, but for
// write_image, which reads and decodes the picture on the calling thread and puts it on the
// clipboard on the main thread; reads wait for the owning application within GTK's own
// bounded wait.
class GtkPasteboard final : public Pasteboard {
public:
    void write_text(std::string const& text) override;
    ImageWrite write_image(std::filesystem::path const& file, std::string const& appid) override;
    std::optional<std::string> text() override;
    bool offers_text() override;
    std::optional<std::vector<std::uint8_t>> png_data() override;
    bool offers_image() override;
    std::expected<std::vector<std::uint8_t>, ImageRead> image_as_png() override;

private:
    base::ThreadChecker m_thread;
};

}
