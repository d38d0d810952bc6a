// The OCR engine's one home: Tesseract reads the words, Leptonica holds the pixels it reads.
// The engine takes a second or two and tens of megabytes to load its two languages, so it is
// loaded once, on the first read, on the one thread of an executor of its own, and every read
// runs there after the one before: the engine is not made for two threads at once.

#include <velmora/media/picture_words.h>

#include <velmora/base/threads/host_executor.h>

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// The OpenMP runtime's own, opened with the engine (its header is the compiler's, not the
// engine's).
extern "C" void omp_set_num_threads(int);
extern "C" void omp_set_max_active_levels(int);

namespace velmora::media::picture_words {

namespace {

// The languages read: the page may be in either script, and a word of one must not be read as
// nothing by an engine of the other.
constexpr char const* LANGUAGES = "eng+chi_sim";
// The bound of "never" for one read, the engine's load included, on a loaded machine.
constexpr auto READ_BOUND = std::chrono::seconds(60);
// The engine reads letters best some 30 pixels tall: an element's words of 10 to 20 pixels
// are enlarged by this much, up to this many pixels read.
constexpr float ENLARGE = 3.0f;
constexpr double MOST_PIXELS_READ = 6.0e6;
// The white margin the engine needs round a line to find it.
constexpr int MARGIN = 12;
// A line the engine is this little sure of is a guess from texture, not words.
constexpr float LEAST_CONFIDENCE = 40.0f;
// A picture of a line of words is enlarged until it is about LINE_HEIGHT pixels tall, its
// letters then some 30 pixels high, by MOST_LINE_ENLARGED at most.
constexpr double LINE_HEIGHT = 48;
constexpr double MOST_LINE_ENLARGED = 4;

struct PixFree {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixFree>;
struct IteratorFree {
    void operator()(TessResultIterator* at) const { TessResultIteratorDelete(at); }
};
struct TextFree {
    void operator()(char* text) const { TessDeleteText(text); }
};

Pix decode(std::string_view png)
{
    if (png.empty())
        return nullptr;
    return Pix(pixReadMem(reinterpret_cast<l_uint8 const*>(png.data()), png.size()));
}

std::shared_ptr<base::HostExecutor> engine_thread()
{
    static auto const made = []() -> std::shared_ptr<base::HostExecutor> {
        auto executor = base::HostExecutor::create({ .worker_threads = 1, .thread_name = "picture-words", .blocking_threads = 1 });
        if (!executor)
            return nullptr;
        base::end_with_host_executor(*executor);
        return std::move(*executor);
    }();
    return made;
}

// The engine, made on the reading thread and used there alone; null when it cannot load. It is
// never destroyed: it lives as long as the process, and no destructor of it runs at exit.
TessBaseAPI* engine()
{
    static TessBaseAPI* const loaded = [] {
        // One thread reads: the engine's own threads spin while they wait, and on a machine
        // whose cores are busy each read would take many times as long. The engine asks for
        // its own count of threads in places, which the count set here does not bound: a line
        // then waited seconds on a thread of its that got no core. With no level of its
        // parallel work active, all of it runs on this thread.
        omp_set_num_threads(1);
        omp_set_max_active_levels(0);
        auto* api = TessBaseAPICreate();
        if (!api || TessBaseAPIInit2(api, nullptr, LANGUAGES, tesseract::OEM_LSTM_ONLY) != 0) {
            if (api)
                TessBaseAPIDelete(api);
            return static_cast<TessBaseAPI*>(nullptr);
        }
        TessBaseAPISetPageSegMode(api, tesseract::PSM_SINGLE_BLOCK);
        // Ink is told from ground by the contrast round each pixel, not by one threshold for
        // the whole part: with one, a plain light box beside small words is taken for ink,
        // the line it shares with the words is read as nothing, and a part that is all that
        // box reads as a letter.
        TessBaseAPISetVariable(api, "thresholding_method", "2");
        // Words are read as they stand, not corrected toward a dictionary's.
        TessBaseAPISetVariable(api, "load_system_dawg", "0");
        TessBaseAPISetVariable(api, "debug_file", "/dev/null");
        return api;
    }();
    return loaded;
}

// The part of the picture to read, grey, dark words on a light ground, enlarged and framed in
// white.
Pix prepared(PIX* whole, Area area, float& scale)
{
    int const w = static_cast<int>(pixGetWidth(whole)), h = static_cast<int>(pixGetHeight(whole));
    int x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (area.width > 0 && area.height > 0) {
        x0 = std::clamp(static_cast<int>(std::floor(area.x)), 0, w);
        y0 = std::clamp(static_cast<int>(std::floor(area.y)), 0, h);
        x1 = std::clamp(static_cast<int>(std::ceil(area.x + area.width)), 0, w);
        y1 = std::clamp(static_cast<int>(std::ceil(area.y + area.height)), 0, h);
    }
    if (x1 - x0 < 2 || y1 - y0 < 2)
        return nullptr;
    BOX* box = boxCreate(x0, y0, x1 - x0, y1 - y0);
    Pix cut(pixClipRectangle(whole, box, nullptr));
    boxDestroy(&box);
    if (!cut)
        return nullptr;
    Pix grey(pixConvertTo8(cut.get(), 0));
    if (!grey)
        return nullptr;
    // Light words on a dark ground are turned round, so that the engine's binarisation keeps
    // the words as ink.
    l_float32 mean = 255;
    if (pixGetAverageMasked(grey.get(), nullptr, 0, 0, 1, L_MEAN_ABSVAL, &mean) == 0 && mean < 128)
        pixInvert(grey.get(), grey.get());
    double const pixels = static_cast<double>(x1 - x0) * (y1 - y0);
    scale = static_cast<float>(std::max(1.0, std::min<double>(ENLARGE, std::sqrt(MOST_PIXELS_READ / pixels))));
    Pix large(scale > 1.0f ? pixScaleGrayLI(grey.get(), scale, scale) : pixCopy(nullptr, grey.get()));
    if (!large)
        return nullptr;
    return Pix(pixAddBorder(large.get(), MARGIN, 0xff));
}

std::expected<std::vector<Line>, std::string> read_here(std::string const& png, Area area)
{
    auto* api = engine();
    if (!api)
        return std::unexpected("the OCR engine could not be loaded");
    auto whole = decode(png);
    if (!whole)
        return std::unexpected("the picture could not be decoded");
    float scale = 1;
    auto page = prepared(whole.get(), area, scale);
    if (!page)
        return std::vector<Line> {};
    TessBaseAPISetImage2(api, page.get());
    TessBaseAPISetSourceResolution(api, static_cast<int>(96 * scale));
    std::vector<Line> lines;
    if (TessBaseAPIRecognize(api, nullptr) == 0) {
        std::unique_ptr<TessResultIterator, IteratorFree> at(TessBaseAPIGetIterator(api));
        auto const level = tesseract::RIL_TEXTLINE;
        if (at) {
            do {
                std::unique_ptr<char, TextFree> text(TessResultIteratorGetUTF8Text(at.get(), level));
                if (!text)
                    continue;
                std::string words(text.get());
                // The line's own blanks and breaks folded into one blank a gap.
                std::string folded;
                for (char c : words) {
                    bool const blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
                    if (blank) {
                        if (!folded.empty() && folded.back() != ' ')
                            folded += ' ';
                    } else
                        folded += c;
                }
                while (!folded.empty() && folded.back() == ' ')
                    folded.pop_back();
                float const confidence = TessResultIteratorConfidence(at.get(), level);
                if (folded.empty() || confidence < LEAST_CONFIDENCE)
                    continue;
                int l = 0, t = 0, r = 0, b = 0;
                TessPageIteratorBoundingBox(TessResultIteratorGetPageIteratorConst(at.get()), level, &l, &t, &r, &b);
                double const x = std::max(0.0, (l - MARGIN) / static_cast<double>(scale)) + std::max(0.0, area.x);
                double const y = std::max(0.0, (t - MARGIN) / static_cast<double>(scale)) + std::max(0.0, area.y);
                lines.push_back({ std::move(folded), { x, y, (r - l) / scale, (b - t) / scale }, confidence });
            } while (TessResultIteratorNext(at.get(), level));
        }
    }
    TessBaseAPIClear(api);
    return lines;
}

// A grey picture as the engine holds one; null for one with no pixels to read.
Pix pix_of(Grey const& grey)
{
    if (grey.width < 2 || grey.height < 2 || grey.pixels.size() < static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height))
        return nullptr;
    Pix pix(pixCreate(grey.width, grey.height, 8));
    if (!pix)
        return nullptr;
    l_uint32* const data = pixGetData(pix.get());
    auto const wpl = static_cast<std::size_t>(pixGetWpl(pix.get()));
    for (int y = 0; y < grey.height; ++y) {
        l_uint32* const row = data + static_cast<std::size_t>(y) * wpl;
        unsigned char const* from = grey.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(grey.width);
        for (int x = 0; x < grey.width; ++x)
            SET_DATA_BYTE(row, x, from[x]);
    }
    return pix;
}

// The letters of one picture of a line or a few, enlarged to about LINE_HEIGHT pixels a line.
std::vector<Letter> letters_here(TessBaseAPI* api, Grey const& grey)
{
    auto pix = pix_of(grey);
    if (!pix)
        return {};
    double const pixels = static_cast<double>(grey.width) * grey.height;
    auto const scale
        = static_cast<float>(std::clamp(std::min(LINE_HEIGHT / grey.height, std::sqrt(MOST_PIXELS_READ / pixels)), 1.0, MOST_LINE_ENLARGED));
    Pix large(scale > 1.0f ? pixScaleGrayLI(pix.get(), scale, scale) : pixCopy(nullptr, pix.get()));
    if (!large)
        return {};
    Pix page(pixAddBorder(large.get(), MARGIN, 0xff));
    if (!page)
        return {};
    TessBaseAPISetImage2(api, page.get());
    TessBaseAPISetSourceResolution(api, static_cast<int>(96 * scale));
    std::vector<Letter> letters;
    if (TessBaseAPIRecognize(api, nullptr) == 0) {
        std::unique_ptr<TessResultIterator, IteratorFree> at(TessBaseAPIGetIterator(api));
        auto const level = tesseract::RIL_SYMBOL;
        if (at) {
            do {
                std::unique_ptr<char, TextFree> text(TessResultIteratorGetUTF8Text(at.get(), level));
                if (!text || !*text.get())
                    continue;
                int l = 0, t = 0, r = 0, b = 0;
                TessPageIteratorBoundingBox(TessResultIteratorGetPageIteratorConst(at.get()), level, &l, &t, &r, &b);
                letters.push_back({ text.get(), { (l - MARGIN) / static_cast<double>(scale), (t - MARGIN) / static_cast<double>(scale),
                                                  (r - l) / static_cast<double>(scale), (b - t) / static_cast<double>(scale) } });
            } while (TessResultIteratorNext(at.get(), level));
        }
    }
    TessBaseAPIClear(api);
    return letters;
}

std::expected<std::vector<std::vector<Letter>>, std::string> read_letters_here(std::vector<Grey> const& pictures)
{
    auto* api = engine();
    if (!api)
        return std::unexpected("the OCR engine could not be loaded");
    std::vector<std::vector<Letter>> read;
    read.reserve(pictures.size());
    for (auto const& picture : pictures)
        read.push_back(letters_here(api, picture));
    return read;
}

// What `work` answers, run on the engine's thread after the reads before it; an error when it
// has not answered within READ_BOUND.
template<typename T, typename Work>
std::expected<T, std::string> on_engine(Work work)
{
    auto thread = engine_thread();
    if (!thread)
        return std::unexpected("the OCR engine has no thread");
    struct Answer {
        std::mutex mutex;
        std::condition_variable came;
        std::optional<std::expected<T, std::string>> value;
    };
    auto answer = std::make_shared<Answer>();
    thread->spawn([answer, work = std::move(work)]() mutable {
        auto value = work();
        std::lock_guard lock(answer->mutex);
        answer->value = std::move(value);
        answer->came.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    auto const stop = base::host_shutdown_token();
    auto const until = std::chrono::steady_clock::now() + READ_BOUND;
    // Woken now and then to see the host's stop, which joins the reading thread.
    while (!answer->value && !stop.stop_requested() && std::chrono::steady_clock::now() < until)
        answer->came.wait_for(lock, std::chrono::milliseconds(100));
    if (!answer->value)
        return std::unexpected("the picture's words were not read in time");
    return std::move(*answer->value);
}

}

std::expected<std::vector<Line>, std::string> read(std::string_view png, Area area)
{
    return on_engine<std::vector<Line>>([png = std::string(png), area] { return read_here(png, area); });
}

std::expected<std::vector<std::vector<Letter>>, std::string> read_letters(std::vector<Grey> pictures)
{
    return on_engine<std::vector<std::vector<Letter>>>([pictures = std::move(pictures)] { return read_letters_here(pictures); });
}

std::string joined(std::vector<Line> const& lines)
{
    std::string words;
    for (auto const& line : lines)
        words += (words.empty() ? "" : " ") + line.text;
    return words;
}

}
