// Image compression of a 12-megapixel photo-like picture, measured against the floors for that
// work: libjpeg called directly with the same settings (quality 80, no chroma subsampling), and
// for a thumbnail `vipsthumbnail`, the tool a user would reach for.
//
// Three pairs run in interleaved rounds in the same process; the figures are the medians:
// - encoding the decoded pixels into a JPEG file;
// - the whole re-encode of a JPEG file (decode, encode), as compression without scaling does;
// - a thumbnail: the file decoded, made a quarter of its width (then 800 pixels wide, which
//   leaves the resampler a step after the decoder's) and encoded, as compression with a width
//   limit does, against libjpeg in this process decoding at the largest 1/2, 1/4 or 1/8 scale
//   (scale_denom) that still covers the size and encoding a picture of the same size, cropped
//   from the decoded one where the scale does not meet it (the resample is ours alone). A
//   second line puts it against `vipsthumbnail` making the same size, a process of its own as a
//   user runs it, whose start alone is a large part of its time. With it, the memory the
//   thumbnail took at its peak as a multiple of its output's pixels (the process's high-water
//   mark above where it stood).
// Reported: the times, and our throughput as a ratio of the floor's (1 is as fast as the
// floor). Then the Lanczos-3 resampling throughput for a quarter-size and a half-size target,
// in source megapixels a second.
//
// Usage: image_bench [rounds]

#include "bench_measure.h"

#include <velmora/media/image.h>

#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace image = velmora::media::image;
using namespace velmora::bench;

constexpr std::uint32_t WIDTH = 4000;
constexpr std::uint32_t HEIGHT = 3000;
constexpr int QUALITY = 80;

image::Pixels photo_like()
{
    image::Pixels p { WIDTH, HEIGHT, 3, 1, {} };
    p.data.resize(std::size_t(WIDTH) * HEIGHT * 3);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            int const base[3] = { int(x * 255 / WIDTH), int(y * 255 / HEIGHT), int((x + y) * 127 / (WIDTH + HEIGHT)) + 64 };
            for (int c = 0; c < 3; ++c)
                p.data[i++] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(random), 0, 255));
        }
    return p;
}

// The floor: libjpeg's own compressor, rows straight from the buffer; `crop`, when given, is
// the top-left part of the picture that is encoded.
void raw_encode(image::Pixels const& p, std::FILE* out, std::optional<image::Size> crop = std::nullopt)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = crop ? std::min(crop->width, p.width) : p.width;
    info.image_height = crop ? std::min(crop->height, p.height) : p.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, QUALITY, TRUE);
    for (int i = 0; i < info.num_components; ++i)
        info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(p.data.data() + std::size_t(info.next_scanline) * p.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

// libjpeg's own decoder; with `cover`, at the smallest DCT scale that still covers that size.
image::Pixels raw_decode(fs::path const& file, std::optional<image::Size> cover = std::nullopt)
{
    std::FILE* in = std::fopen(file.c_str(), "rb");
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
    if (cover) {
        info.scale_num = 1;
        info.scale_denom = 1;
        for (unsigned denom : { 8u, 4u, 2u })
            if ((info.image_width + denom - 1) / denom >= cover->width && (info.image_height + denom - 1) / denom >= cover->height) {
                info.scale_denom = denom;
                break;
            }
    }
    jpeg_start_decompress(&info);
    image::Pixels p { info.output_width, info.output_height, 3, 1, {} };
    p.data.resize(std::size_t(p.width) * p.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = p.data.data() + std::size_t(info.output_scanline) * p.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(in);
    return p;
}

// The thumbnail's floor: libjpeg decoding at the smallest DCT scale that still covers `size`,
// then encoding `size` pixels of what it decoded, rows straight from the buffer.
void raw_scaled_thumbnail(fs::path const& source, image::Size size, fs::path const& output)
{
    auto const decoded = raw_decode(source, size);
    std::FILE* out = std::fopen(output.c_str(), "wb");
    raw_encode(decoded, out, size);
    std::fclose(out);
}

// The compression path with a width limit: the size fitted from the header, the decoder told
// it, the resampler finishing what the decoder left, the encoder.
image::Size thumbnail(fs::path const& source, std::uint32_t max_width, fs::path const& output)
{
    auto const size = image::read_size(source);
    if (!size)
        std::abort();
    auto const target = image::fitted_size(*size, max_width, std::nullopt);
    auto decoded = image::decode_file(source, image::DECODE_BYTE_LIMIT, target.value_or(image::Size {}));
    if (!decoded)
        std::abort();
    image::Pixels pixels = std::move(*decoded);
    if (target && *target != image::Size { pixels.width, pixels.height }) {
        auto resized = image::resample_lanczos3(pixels, *target);
        if (!resized)
            std::abort();
        pixels = std::move(*resized);
    }
    std::FILE* f = std::fopen(output.c_str(), "wb");
    if (!image::encode_jpeg(pixels, QUALITY, f))
        std::abort();
    std::fclose(f);
    return { pixels.width, pixels.height };
}

extern "C" char** environ;

// Runs vipsthumbnail to `width` pixels wide; answers its peak resident memory in bytes.
std::size_t vips_thumbnail(fs::path const& source, std::uint32_t width, fs::path const& output)
{
    std::string size = std::to_string(width);
    std::string out = output.string() + "[Q=" + std::to_string(QUALITY) + "]";
    std::string in = source.string();
    char* argv[] = { const_cast<char*>("vipsthumbnail"), in.data(), const_cast<char*>("--size"), size.data(),
        const_cast<char*>("-o"), out.data(), nullptr };
    pid_t child = 0;
    if (posix_spawnp(&child, "vipsthumbnail", nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "vipsthumbnail is missing (Debian's libvips-tools)\n");
        std::exit(1);
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return std::size_t(usage.ru_maxrss) * 1024;
}

template<class F>
double timed(F&& work)
{
    auto const start = Clock::now();
    work();
    return ms_since(start);
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto const dir = fs::temp_directory_path() / ("velmora-image-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto const source = dir / "source.jpg";
    auto const output = dir / "out.jpg";
    auto const pixels = photo_like();
    {
        std::FILE* f = std::fopen(source.c_str(), "wb");
        raw_encode(pixels, f);
        std::fclose(f);
    }

    std::vector<double> raw_encode_ms, our_encode_ms, raw_recode_ms, our_recode_ms;
    for (int round = 0; round < rounds; ++round) {
        raw_encode_ms.push_back(timed([&] {
            std::FILE* f = std::fopen(output.c_str(), "wb");
            raw_encode(pixels, f);
            std::fclose(f);
        }));
        our_encode_ms.push_back(timed([&] {
            std::FILE* f = std::fopen(output.c_str(), "wb");
            if (!image::encode_jpeg(pixels, QUALITY, f))
                std::fprintf(stderr, "encoding failed\n");
            std::fclose(f);
        }));
        raw_recode_ms.push_back(timed([&] {
            auto decoded = raw_decode(source);
            std::FILE* f = std::fopen(output.c_str(), "wb");
            raw_encode(decoded, f);
            std::fclose(f);
        }));
        our_recode_ms.push_back(timed([&] {
            auto decoded = image::decode_file(source);
            if (!decoded) {
                std::fprintf(stderr, "decoding failed: %s\n", decoded.error().text.c_str());
                return;
            }
            std::FILE* f = std::fopen(output.c_str(), "wb");
            if (!image::encode_jpeg(*decoded, QUALITY, f))
                std::fprintf(stderr, "encoding failed\n");
            std::fclose(f);
        }));
    }

    double const megapixels = double(WIDTH) * HEIGHT / 1e6;
    std::printf("JPEG compression of a %.0f-megapixel picture at quality %d, 4:4:4, medians of %d interleaved rounds\n",
        megapixels, QUALITY, rounds);
    double const re = median(raw_encode_ms), oe = median(our_encode_ms);
    double const rr = median(raw_recode_ms), orr = median(our_recode_ms);
    std::printf("%-28s %8.1f ms\n", "raw libjpeg encode", re);
    std::printf("%-28s %8.1f ms   throughput ratio %5.2fx of raw\n", "encode_jpeg", oe, re / oe);
    std::printf("%-28s %8.1f ms\n", "raw libjpeg decode+encode", rr);
    std::printf("%-28s %8.1f ms   throughput ratio %5.2fx of raw\n", "decode_file+encode_jpeg", orr, rr / orr);

    for (std::uint32_t const width : { WIDTH / 4, 800u }) {
        std::vector<double> ours, raws, vips;
        std::size_t our_peak = 0, vips_peak = 0;
        auto const made = image::fitted_size({ WIDTH, HEIGHT }, width, std::nullopt).value_or(image::Size { WIDTH, HEIGHT });
        for (int round = 0; round < rounds; ++round) {
            auto const before = resident();
            reset_peak();
            ours.push_back(timed([&] {
                if (thumbnail(source, width, output) != made)
                    std::abort();
            }));
            our_peak = std::max(our_peak, peak_resident() - before);
            raws.push_back(timed([&] { raw_scaled_thumbnail(source, made, dir / "raw.jpg"); }));
            vips.push_back(timed([&] { vips_peak = std::max(vips_peak, vips_thumbnail(source, width, dir / "vips.jpg")); }));
        }
        double const o = median(ours), r = median(raws), v = median(vips);
        double const output_bytes = double(made.width) * made.height * 3;
        std::printf("thumbnail to %u x %u\n", made.width, made.height);
        std::printf("%-28s %8.1f ms\n", "  libjpeg scaled decode+encode", r);
        std::printf("%-28s %8.1f ms\n", "  vipsthumbnail", v);
        std::printf("%-28s %8.1f ms   time ratio of libjpeg's scaled decode+encode in process %s\n",
            "  decode_file+resize+encode", o, velmora::bench::judged(o / r, velmora::bench::at_most(1.25)).c_str());
        std::printf("%-28s %8.1f ms   throughput ratio %5.2fx of vipsthumbnail, its process start included (looser)\n",
            "  decode_file+resize+encode", o, v / o);
        std::printf("  peak memory %.1f MB over the process, of the output's %.1f MB of pixels %s; "
                    "vipsthumbnail's process peak %.1f MB\n",
            our_peak / 1e6, output_bytes / 1e6, velmora::bench::judged(our_peak / output_bytes, velmora::bench::at_most(2)).c_str(),
            vips_peak / 1e6);
    }

    for (auto const& [label, divisor] : { std::pair { "Lanczos-3 to a quarter", 4u }, std::pair { "Lanczos-3 to a half", 2u } }) {
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round)
            times.push_back(timed([&] { (void)image::resample_lanczos3(pixels, { WIDTH / divisor, HEIGHT / divisor }); }));
        double const t = median(times);
        std::printf("%-28s %8.1f ms %8.1f source MPix/s\n", label, t, megapixels / (t / 1000.0));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
