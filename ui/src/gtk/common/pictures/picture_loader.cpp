#include "picture_loader.h"

#include "gtk/common/core/main_loop.h"
#include "picture_limits.h"
#include "picture_process.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/thread.h>
#include <velmora/media/image.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

namespace velmora::ui::gtk {

namespace {

// Each asker's (a mini-app, the browser's site icons, the host's icons) at once, none of them
// counted against another's: pictures that may be heavy, each in a process of its own that is
// killed at its budget, two, so that one slow picture of its own leaves it another; and light
// asks, a cheap picture decoded in place or a file's read, on decoders of their own, so that
// these never wait behind a heavy one: two, so that a sidebar's worth of icons is read within
// its budget.
constexpr int HEAVY_PER_OWNER = 2;
constexpr int LIGHT_PER_OWNER = 2;
// Asks of one owner that wait, heavy and light ones each; past them its ask is answered with no
// picture at once, so that a mini-app that asks for slow pictures without end queues no more
// than this, and only its own: its cheap pictures and files wait in a queue of their own.
constexpr std::size_t MOST_WAITING_PER_OWNER = 32;

// A picture its header proves cheap decodes in place: a PNG or a JPEG (one frame, its size in
// its header, read before any pixel) of at most this many bytes and pixels. Anything else (a
// vector picture above all, which draws as long as it likes whatever its size) decodes in a
// process of its own.
constexpr std::size_t CHEAP_BYTES = 65'536;
constexpr std::int64_t CHEAP_PIXELS = 1024 * 1024;

bool cheap_to_decode(std::string_view bytes)
{
    if (bytes.size() > CHEAP_BYTES)
        return false;
    bool const png = bytes.starts_with("\x89PNG\r\n\x1a\n");
    bool const jpeg = bytes.starts_with("\xFF\xD8\xFF");
    if (!png && !jpeg)
        return false;
    auto const size = media::image::read_size_from_bytes(bytes);
    return size && size->width > 0 && size->height > 0 && std::int64_t(size->width) * size->height <= CHEAP_PIXELS;
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds budget_of(PictureFit const& fit) { return fit.photo ? PHOTO_DECODE_BUDGET : PICTURE_DECODE_BUDGET; }

// What a decoder is given: the bytes, or the file to read them from, and whether the asker
// wants the bytes back with the picture.
struct Job {
    std::uint64_t ask;
    std::variant<std::string, std::filesystem::path> source;
    PictureFit fit;
    bool with_bytes = false;
    std::string owner;
    // When a decoder took it: its budget counts from there, since the time it waited behind its
    // asker's other pictures says nothing of it, and a machine busy for a moment would otherwise
    // have a good picture refused, or never shown, for the wait alone.
    Clock::time_point started {};
};

// What a decoder made of a job: the picture, and the bytes when they were wanted and hold it.
struct Made {
    GObjectPtr<GdkPixbuf> picture;
    std::optional<std::string> bytes;
};
using Told = std::move_only_function<void(Made made)>;

// One owner's asks: the light ones (a cheap picture, a file to read) and the heavy ones, each
// in the order asked, and those of each its decoders run.
struct OwnerAsks {
    std::deque<Job> light;
    std::deque<Job> heavy;
    int light_running = 0;
    int heavy_running = 0;

    std::size_t waiting() const { return light.size() + heavy.size(); }
    bool idle() const { return waiting() == 0 && light_running == 0 && heavy_running == 0; }
    // The asks its free decoders may take now.
    std::size_t startable() const
    {
        return std::min(light.size(), std::size_t(std::max(0, LIGHT_PER_OWNER - light_running)))
            + std::min(heavy.size(), std::size_t(std::max(0, HEAVY_PER_OWNER - heavy_running)));
    }
};

// The asks waiting for a decoder by owner, served in turn. Never destroyed: a decoder may still
// run while the process's statics go.
struct Queue {
    std::mutex mutex;
    std::map<std::string, OwnerAsks> owners;
    // The owners with asks waiting or running, the one served last at the end.
    std::deque<std::string> turns;
    // The decoder threads, and of them those that run an ask: the others are about to take one
    // or to end.
    int threads = 0;
    int running = 0;

    void forget_idle()
    {
        std::erase_if(turns, [this](std::string const& owner) {
            auto found = owners.find(owner);
            if (found == owners.end())
                return true;
            if (!found->second.idle())
                return false;
            owners.erase(found);
            return true;
        });
    }

    void served(std::size_t turn)
    {
        auto owner = std::move(turns[turn]);
        turns.erase(turns.begin() + std::ptrdiff_t(turn));
        turns.push_back(std::move(owner));
    }

    // The next job, light ones first, each owner in turn, each only while a decoder of its
    // owner's share of that kind is free.
    std::optional<std::pair<Job, bool>> next()
    {
        forget_idle();
        for (bool const heavy : { false, true }) {
            for (std::size_t turn = 0; turn < turns.size(); ++turn) {
                auto& asks = owners[turns[turn]];
                auto& lane = heavy ? asks.heavy : asks.light;
                int& lane_running = heavy ? asks.heavy_running : asks.light_running;
                if (lane.empty() || lane_running >= (heavy ? HEAVY_PER_OWNER : LIGHT_PER_OWNER))
                    continue;
                auto job = std::move(lane.front());
                lane.pop_front();
                job.started = Clock::now();
                ++lane_running;
                ++running;
                served(turn);
                return std::pair { std::move(job), heavy };
            }
        }
        return std::nullopt;
    }

    void done(std::string const& owner, bool heavy)
    {
        --running;
        if (auto found = owners.find(owner); found != owners.end())
            --(heavy ? found->second.heavy_running : found->second.light_running);
        forget_idle();
    }

    // The threads more that the asks waiting want: one for each a free decoder of its owner's
    // may take, less the threads that are about to take one.
    int wanted_threads() const
    {
        std::size_t startable = 0;
        for (auto const& [owner, asks] : owners)
            startable += asks.startable();
        return int(startable) - (threads - running);
    }

    // Places a job in its owner's queue; false when the owner's queue is full.
    bool place(Job job, bool heavy)
    {
        forget_idle();
        auto [found, added] = owners.try_emplace(job.owner);
        if (added)
            turns.push_back(job.owner);
        auto& asks = found->second;
        auto& lane = heavy ? asks.heavy : asks.light;
        if (lane.size() >= MOST_WAITING_PER_OWNER) {
            forget_idle();
            return false;
        }
        lane.push_back(std::move(job));
        return true;
    }
};

Queue& queue()
{
    static auto* jobs = new Queue();
    return *jobs;
}

// The asks not answered yet, by number, with their budget's timer, set once a decoder takes the
// ask. Main thread only: a decoder holds only the number, so that nothing of a view is let go
// off the main thread.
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

std::chrono::milliseconds left_of(Job const& job)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(budget_of(job.fit) - (Clock::now() - job.started));
    return std::max(left, std::chrono::milliseconds(0));
}

// The ask's budget begins (again: a file read that held a heavy picture goes back to the heavy
// asks) when a decoder takes it; past it, the asker is told none. Any thread: the timer is set on
// the main thread, in the order the decoders told, after any answer already on its way.
void budget_from_now(std::uint64_t number, std::chrono::milliseconds budget)
{
    run_later([number, budget] {
        auto found = asks().open.find(number);
        if (found == asks().open.end())
            return;
        found->second.budget.cancel();
        found->second.budget = run_after(budget, [number] { answer(number, {}); });
    });
}

// The ask waits for a decoder again, its budget not running meanwhile.
void budget_paused(std::uint64_t number)
{
    run_later([number] {
        if (auto found = asks().open.find(number); found != asks().open.end())
            found->second.budget.cancel();
    });
}

// A heavy picture, in a process of its own that its budget ends; what came of it is kept, a
// refusal too, so that showing it again costs nothing.
Made decode_heavy(Job& job)
{
    auto& bytes = std::get<std::string>(job.source);
    Made made;
    if (auto kept = kept_picture(bytes, job.fit)) {
        made.picture = std::move(*kept);
    } else {
        auto decoded = decode_in_own_process(bytes, job.fit, budget_of(job.fit));
        made.picture = decoded ? std::move(*decoded) : GObjectPtr<GdkPixbuf>();
        // Not kept when the quit stopped it, when no decoder could start or when its decoder was
        // killed from outside: the picture did nothing wrong, and is drawn once a decoder runs
        // again.
        bool const blameless = !decoded
            && (decoded.error() == ProcessRefusal::NoDecoder || decoded.error() == ProcessRefusal::Killed
                || (decoded.error() == ProcessRefusal::TooSlow && decode_processes_ended()));
        if (!blameless)
            keep_picture(bytes, job.fit, made.picture);
    }
    if (made.picture && job.with_bytes)
        made.bytes = std::move(bytes);
    return made;
}

// A light job: a cheap picture decoded in place, or a file read. A file that holds a heavy
// picture goes back to its owner's heavy asks, at their front, as asked before those; nothing is
// made of it yet.
std::optional<Made> decode_light(Job& job)
{
    if (auto* path = std::get_if<std::filesystem::path>(&job.source)) {
        auto file = base::read_regular_file(*path, job.fit.most_bytes);
        if (!file)
            return Made {};
        job.source = std::move(*file);
        if (!cheap_to_decode(std::get<std::string>(job.source))) {
            budget_paused(job.ask);
            auto& jobs = queue();
            std::lock_guard lock(jobs.mutex);
            auto [found, added] = jobs.owners.try_emplace(job.owner);
            if (added)
                jobs.turns.push_back(job.owner);
            found->second.heavy.push_front(std::move(job));
            return std::nullopt;
        }
    }
    auto& bytes = std::get<std::string>(job.source);
    Made made { fitted_picture(bytes, job.fit, left_of(job)), std::nullopt };
    if (made.picture && job.with_bytes)
        made.bytes = std::move(bytes);
    return made;
}

void start_decoders();

// A decoder: takes asks until none it may take waits.
void drain()
{
    auto& jobs = queue();
    for (;;) {
        std::optional<std::pair<Job, bool>> next;
        {
            std::lock_guard lock(jobs.mutex);
            next = jobs.next();
            if (!next) {
                --jobs.threads;
                return;
            }
        }
        auto& [job, heavy] = *next;
        // A heavy one's budget is its decoder's processor time, which its process is killed at;
        // the view waits for it as long as the decode may be waited for.
        budget_from_now(job.ask, heavy ? budget_of(job.fit) * MOST_BUDGETS_WAITED : budget_of(job.fit));
        auto const owner = job.owner;
        std::optional<Made> made = heavy ? decode_heavy(job) : decode_light(job);
        {
            std::lock_guard lock(jobs.mutex);
            jobs.done(owner, heavy);
        }
        if (!made) {
            // Back among the heavy ones: a decoder of its owner's may be free for it.
            start_decoders();
            continue;
        }
        run_later([number = job.ask, made = std::move(*made)]() mutable { answer(number, std::move(made)); });
    }
}

// Starts the decoder threads the asks waiting want, each of its own that nobody joins: a
// picture still drawing when the application quits does not hold the quit.
void start_decoders()
{
    auto& jobs = queue();
    for (;;) {
        {
            std::lock_guard lock(jobs.mutex);
            if (jobs.wanted_threads() <= 0)
                return;
            ++jobs.threads;
        }
        if (!base::Thread::detached({ .name = "velmora-picture" }, drain)) {
            std::lock_guard lock(jobs.mutex);
            --jobs.threads;
            return;
        }
    }
}

void ask(Job job, Told told)
{
    auto& open = asks();
    auto const number = open.next++;
    job.ask = number;
    open.open.emplace(number, Ask { std::move(told), {} });
    bool const heavy = std::holds_alternative<std::string>(job.source) && !cheap_to_decode(std::get<std::string>(job.source));
    auto& jobs = queue();
    bool placed = false;
    {
        std::lock_guard lock(jobs.mutex);
        placed = jobs.place(std::move(job), heavy);
    }
    if (!placed) {
        // Answered on a later turn, as every other ask is: the caller has not placed its view yet.
        run_later([number] { answer(number, {}); });
        return;
    }
    start_decoders();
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

PictureAsker PictureAsker::app(std::string_view appid)
{
    // Apart from the browser's and the host's, whatever a mini-app's id.
    return appid.empty() ? host() : PictureAsker("app:" + std::string(appid));
}

PictureAsker PictureAsker::browser() { return PictureAsker("browser"); }

PictureAsker PictureAsker::host() { return PictureAsker("host"); }

void load_picture_later(std::string bytes, PictureFit fit, GtkWidget* owner, PictureShown shown, PictureAsker const& asker)
{
    if (auto kept = kept_picture(bytes, fit)) {
        // Told on a later turn all the same, as the caller expects of every answer.
        run_later([owner = GObjectWeak<GtkWidget>(owner), shown = std::move(shown), picture = std::move(*kept)]() mutable {
            if (auto const held = owner.lock())
                shown(held.get(), std::move(picture));
        });
        return;
    }
    ask({ 0, std::move(bytes), fit, false, asker.key() }, to_view(owner, std::move(shown)));
}

void load_picture_file_later(std::filesystem::path path, PictureFit fit, GtkWidget* owner, PictureShown shown, PictureAsker const& asker)
{
    ask({ 0, std::move(path), fit, false, asker.key() }, to_view(owner, std::move(shown)));
}

void vet_picture_later(std::string bytes, PictureFit fit, PictureBytes done, PictureAsker const& asker)
{
    if (auto kept = kept_picture(bytes, fit)) {
        run_later([done = std::move(done), bytes = *kept ? std::optional(std::move(bytes)) : std::nullopt]() mutable {
            done(std::move(bytes));
        });
        return;
    }
    ask({ 0, std::move(bytes), fit, true, asker.key() }, to_vetter(std::move(done)));
}

void vet_picture_file_later(std::filesystem::path path, PictureFit fit, PictureBytes done, PictureAsker const& asker)
{
    ask({ 0, std::move(path), fit, true, asker.key() }, to_vetter(std::move(done)));
}

namespace {

// The decodes waited for that run at once, by asker. Never destroyed: a waiting thread may
// still end its decode while the process's statics go.
struct WaitedRunning {
    std::mutex mutex;
    std::map<std::string, int> by_asker;
};

WaitedRunning& waited_running()
{
    static auto* running = new WaitedRunning();
    return *running;
}

// One of the asker's waited-for decodes, counted while it runs; none when its share is taken.
class WaitedSlot {
public:
    explicit WaitedSlot(std::string const& asker)
    {
        auto& running = waited_running();
        std::lock_guard lock(running.mutex);
        int& count = running.by_asker[asker];
        if (count >= MOST_WAITED_DECODES)
            return;
        ++count;
        m_asker = asker;
    }
    WaitedSlot(WaitedSlot const&) = delete;
    WaitedSlot& operator=(WaitedSlot const&) = delete;
    ~WaitedSlot()
    {
        if (!m_asker)
            return;
        auto& running = waited_running();
        std::lock_guard lock(running.mutex);
        auto found = running.by_asker.find(*m_asker);
        if (--found->second == 0)
            running.by_asker.erase(found);
    }

    explicit operator bool() const { return m_asker.has_value(); }

private:
    std::optional<std::string> m_asker;
};

}

WaitedPicture decode_picture_waiting(std::string bytes, std::chrono::milliseconds budget, PictureAsker const& asker)
{
    switch (nyapp::gtk::check_picture(bytes)) {
    case nyapp::gtk::PictureCheck::NotAPicture:
        return std::unexpected(PictureRefusal::NotAPicture);
    case nyapp::gtk::PictureCheck::TooLarge:
        return std::unexpected(PictureRefusal::TooLarge);
    case nyapp::gtk::PictureCheck::Fits:
        break;
    }
    if (decode_processes_ended())
        return std::unexpected(PictureRefusal::TooSlow);
    if (cheap_to_decode(bytes)) {
        auto picture = GObjectPtr<GdkPixbuf>::adopt(nyapp::gtk::decode_picture(bytes));
        if (!picture)
            return std::unexpected(PictureRefusal::NotAPicture);
        return picture;
    }
    WaitedSlot const slot(asker.key());
    if (!slot)
        return std::unexpected(PictureRefusal::Busy);
    auto decoded = decode_in_own_process(bytes, std::nullopt, budget);
    if (!decoded) {
        switch (decoded.error()) {
        case ProcessRefusal::TooSlow:
            return std::unexpected(PictureRefusal::TooSlow);
        case ProcessRefusal::NoDecoder:
            return std::unexpected(PictureRefusal::NoDecoder);
        case ProcessRefusal::Killed:
            return std::unexpected(PictureRefusal::DecoderKilled);
        case ProcessRefusal::NotAPicture:
            break;
        }
        return std::unexpected(PictureRefusal::NotAPicture);
    }
    return std::move(*decoded);
}

void abandon_picture_waits() { end_decode_processes(); }

WaitedPicture picture_file_now(std::filesystem::path const& path, int most_side, PictureAsker const& asker,
    std::size_t most_bytes, std::chrono::milliseconds budget)
{
    auto bytes = base::read_regular_file(path, most_bytes);
    if (!bytes)
        return std::unexpected(PictureRefusal::NotAPicture);
    auto decoded = decode_picture_waiting(std::move(*bytes), budget, asker);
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

void web_picture_file_later(std::filesystem::path path, int side, GtkWidget* owner, PictureShown shown, PictureAsker const& asker)
{
    auto key = std::to_string(side) + ":" + path.string();
    if (auto last = last_pictures().find(key); last && *last)
        shown(owner, *last);
    load_picture_file_later(std::move(path), { side, side }, owner,
        [key = std::move(key), shown = std::move(shown)](GtkWidget* owner, GObjectPtr<GdkPixbuf> picture) mutable {
            last_pictures().keep(std::move(key), picture);
            shown(owner, std::move(picture));
        },
        asker);
}

GtkWidget* later_icon(std::filesystem::path path, int side, PictureAsker const& asker)
{
    GtkWidget* image = gtk_image_new();
    gtk_widget_set_size_request(image, side, side);
    web_picture_file_later(std::move(path), side, image, [](GtkWidget* image, GObjectPtr<GdkPixbuf> picture) {
        if (picture)
            gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture.get());
        else
            gtk_widget_destroy(image);
    }, asker);
    return image;
}

}
