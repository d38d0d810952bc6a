#include "picture_loader.h"

#include "main_loop.h"
#include "picture_limits.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/thread.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

namespace velmora::ui::gtk {

namespace {

// Pictures decoded at once: two, so that one slow picture leaves the other decoder to the rest.
constexpr int DECODERS = 2;
// Asks that wait for a decoder; past them an ask is answered with no picture at once, so that
// a mini-app that asks for slow pictures without end queues no more than this.
constexpr std::size_t MOST_WAITING = 32;

// What a decoder is given: the bytes, or the file to read them from, and whether the asker
// wants the bytes back with the picture.
struct Job {
    std::uint64_t ask;
    std::variant<std::string, std::filesystem::path> source;
    PictureFit fit;
    bool with_bytes = false;
};

// What a decoder made of a job: the picture, and the bytes when they were wanted and hold it.
struct Made {
    GObjectPtr<GdkPixbuf> picture;
    std::optional<std::string> bytes;
};
using Told = std::move_only_function<void(Made made)>;

// The asks waiting for a decoder, and how many decoders run. Never destroyed: a decoder may
// still run while the process's statics go.
struct Queue {
    std::mutex mutex;
    std::deque<Job> jobs;
    int running = 0;
};

Queue& queue()
{
    static auto* jobs = new Queue();
    return *jobs;
}

// The asks not answered yet, by number, with their budget's timer. Main thread only: a decoder
// holds only the number, so that nothing of a view is let go off the main thread.
struct Ask {
    Told told;
    LaterRun budget;
};

struct Asks {
    std::uint64_t next = 1;
    std::unordered_map<std::uint64_t, Ask> open;
};

Asks& asks()
{
    static Asks kept;
    return kept;
}

// Answers the ask, once: the first of the decoder and the budget wins.
void answer(std::uint64_t number, Made made)
{
    auto& open = asks().open;
    auto found = open.find(number);
    if (found == open.end())
        return;
    auto ask = std::move(found->second);
    open.erase(found);
    ask.budget.cancel();
    ask.told(std::move(made));
}

Made decode(Job& job, std::chrono::milliseconds budget)
{
    auto const started = std::chrono::steady_clock::now();
    std::string* bytes = std::get_if<std::string>(&job.source);
    std::string read;
    if (!bytes) {
        auto file = base::read_regular_file(std::get<std::filesystem::path>(job.source), job.fit.most_bytes);
        if (!file)
            return {};
        read = std::move(*file);
        bytes = &read;
    }
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(budget - (std::chrono::steady_clock::now() - started));
    Made made { fitted_picture(*bytes, job.fit, std::max(left, std::chrono::milliseconds(0))), std::nullopt };
    if (made.picture && job.with_bytes)
        made.bytes = std::move(*bytes);
    return made;
}

std::chrono::milliseconds budget_of(PictureFit const& fit) { return fit.photo ? PHOTO_DECODE_BUDGET : PICTURE_DECODE_BUDGET; }

// A decoder: takes asks until none waits.
void drain()
{
    auto& jobs = queue();
    for (;;) {
        std::optional<Job> job;
        {
            std::lock_guard lock(jobs.mutex);
            if (jobs.jobs.empty()) {
                --jobs.running;
                return;
            }
            job = std::move(jobs.jobs.front());
            jobs.jobs.pop_front();
        }
        auto made = decode(*job, budget_of(job->fit));
        run_later([number = job->ask, made = std::move(made)]() mutable { answer(number, std::move(made)); });
    }
}

void ask(Job job, Told told)
{
    auto const fit = job.fit;
    auto& open = asks();
    auto const number = open.next++;
    job.ask = number;
    open.open.emplace(number, Ask { std::move(told), {} });
    auto& jobs = queue();
    bool start = false;
    bool full = false;
    {
        std::lock_guard lock(jobs.mutex);
        if (jobs.jobs.size() >= MOST_WAITING) {
            full = true;
        } else {
            jobs.jobs.push_back(std::move(job));
            if (jobs.running < DECODERS) {
                ++jobs.running;
                start = true;
            }
        }
    }
    if (full) {
        // Answered on a later turn, as every other ask is: the caller has not placed its view yet.
        run_later([number] { answer(number, {}); });
        return;
    }
    open.open.at(number).budget = run_after(budget_of(fit), [number] { answer(number, {}); });
    // A decoder of its own that nobody joins: a picture still drawing when the application
    // quits does not hold the quit.
    if (start && !base::Thread::detached({ .name = "velmora-picture" }, drain)) {
        std::lock_guard lock(jobs.mutex);
        --jobs.running;
    }
}

// What a view is told: the picture, when the view is still there.
Told to_view(GtkWidget* owner, PictureShown shown)
{
    return [owner = GObjectWeak<GtkWidget>(owner), shown = std::move(shown)](Made made) mutable {
        if (auto const held = owner.lock())
            shown(held.get(), std::move(made.picture));
    };
}

// What a vetting asker is told: the bytes, when they hold a picture.
Told to_vetter(PictureBytes done)
{
    return [done = std::move(done)](Made made) mutable { done(std::move(made.bytes)); };
}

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

void load_picture_later(std::string bytes, PictureFit fit, GtkWidget* owner, PictureShown shown)
{
    if (auto kept = kept_picture(bytes, fit)) {
        // Told on a later turn all the same, as the caller expects of every answer.
        run_later([owner = GObjectWeak<GtkWidget>(owner), shown = std::move(shown), picture = std::move(*kept)]() mutable {
            if (auto const held = owner.lock())
                shown(held.get(), std::move(picture));
        });
        return;
    }
    ask({ 0, std::move(bytes), fit }, to_view(owner, std::move(shown)));
}

void load_picture_file_later(std::filesystem::path path, PictureFit fit, GtkWidget* owner, PictureShown shown)
{
    ask({ 0, std::move(path), fit }, to_view(owner, std::move(shown)));
}

void vet_picture_later(std::string bytes, PictureFit fit, PictureBytes done)
{
    if (auto kept = kept_picture(bytes, fit)) {
        run_later([done = std::move(done), bytes = *kept ? std::optional(std::move(bytes)) : std::nullopt]() mutable {
            done(std::move(bytes));
        });
        return;
    }
    ask({ 0, std::move(bytes), fit, true }, to_vetter(std::move(done)));
}

void vet_picture_file_later(std::filesystem::path path, PictureFit fit, PictureBytes done)
{
    ask({ 0, std::move(path), fit, true }, to_vetter(std::move(done)));
}

namespace {

// The decodes waited for: how many run past their budget, and whether the quit has begun.
// Never destroyed: a decoder may still run while the process's statics go.
struct Waits {
    std::mutex mutex;
    std::condition_variable changed;
    int abandoned = 0;
    bool quitting = false;
};

Waits& waits()
{
    static auto* kept = new Waits();
    return *kept;
}

// One decode and its waiter, under Waits::mutex.
struct Waited {
    bool done = false;
    bool abandoned = false;
    GObjectPtr<GdkPixbuf> picture;
};

}

WaitedPicture decode_picture_waiting(std::string bytes, std::chrono::milliseconds budget)
{
    switch (nyapp::gtk::check_picture(bytes)) {
    case nyapp::gtk::PictureCheck::NotAPicture:
        return std::unexpected(PictureRefusal::NotAPicture);
    case nyapp::gtk::PictureCheck::TooLarge:
        return std::unexpected(PictureRefusal::TooLarge);
    case nyapp::gtk::PictureCheck::Fits:
        break;
    }
    auto& all = waits();
    auto const deadline = std::chrono::steady_clock::now() + budget;
    auto waited = std::make_shared<Waited>();
    {
        std::lock_guard lock(all.mutex);
        if (all.quitting)
            return std::unexpected(PictureRefusal::TooSlow);
        if (all.abandoned >= MOST_ABANDONED_DECODES)
            return std::unexpected(PictureRefusal::Busy);
    }
    bool const started = base::Thread::detached({ .name = "velmora-picture" }, [waited, bytes = std::move(bytes)] {
        auto picture = GObjectPtr<GdkPixbuf>::adopt(nyapp::gtk::decode_picture(bytes));
        auto& all = waits();
        {
            std::lock_guard lock(all.mutex);
            waited->done = true;
            if (waited->abandoned)
                --all.abandoned;
            else
                waited->picture = std::move(picture);
        }
        all.changed.notify_all();
        // An abandoned picture goes here, off the waiter's thread.
    });
    if (!started)
        return std::unexpected(PictureRefusal::Busy);
    std::unique_lock lock(all.mutex);
    all.changed.wait_until(lock, deadline, [&] { return waited->done || all.quitting; });
    if (!waited->done) {
        waited->abandoned = true;
        ++all.abandoned;
        return std::unexpected(PictureRefusal::TooSlow);
    }
    if (!waited->picture)
        return std::unexpected(PictureRefusal::NotAPicture);
    return std::move(waited->picture);
}

void abandon_picture_waits()
{
    auto& all = waits();
    {
        std::lock_guard lock(all.mutex);
        all.quitting = true;
    }
    all.changed.notify_all();
}

WaitedPicture picture_file_now(std::filesystem::path const& path, int most_side, std::size_t most_bytes,
    std::chrono::milliseconds budget)
{
    auto bytes = base::read_regular_file(path, most_bytes);
    if (!bytes)
        return std::unexpected(PictureRefusal::NotAPicture);
    auto decoded = decode_picture_waiting(std::move(*bytes), budget);
    if (!decoded)
        return decoded;
    auto picture = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_apply_embedded_orientation(decoded->get()));
    if (!picture)
        return std::unexpected(PictureRefusal::NotAPicture);
    int const width = gdk_pixbuf_get_width(picture.get());
    int const height = gdk_pixbuf_get_height(picture.get());
    int const longer = std::max(width, height);
    if (longer <= most_side)
        return picture;
    auto scaled = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(picture.get(), std::max(1, int(std::int64_t(width) * most_side / longer)),
        std::max(1, int(std::int64_t(height) * most_side / longer)), GDK_INTERP_BILINEAR));
    if (!scaled)
        return std::unexpected(PictureRefusal::NotAPicture);
    return scaled;
}

PictureShown picture_in_place()
{
    return [](GtkWidget* box, GObjectPtr<GdkPixbuf> picture) {
        if (!picture)
            return;
        gtk_container_foreach(GTK_CONTAINER(box), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
        GtkWidget* image = gtk_image_new_from_pixbuf(picture.get());
        gtk_box_pack_start(GTK_BOX(box), image, TRUE, TRUE, 0);
        gtk_widget_show(image);
    };
}

void web_picture_file_later(std::filesystem::path path, int side, GtkWidget* owner, PictureShown shown)
{
    auto key = std::to_string(side) + ":" + path.string();
    if (auto last = last_pictures().find(key); last && *last)
        shown(owner, *last);
    load_picture_file_later(std::move(path), { side, side }, owner,
        [key = std::move(key), shown = std::move(shown)](GtkWidget* owner, GObjectPtr<GdkPixbuf> picture) mutable {
            last_pictures().keep(std::move(key), picture);
            shown(owner, std::move(picture));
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
