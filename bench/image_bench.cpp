// Image compression of a 12-megapixel photo-like picture, measured against the floor for that
// work: libjpeg called directly with the same settings (quality 80, no chroma subsampling).
//
// Two pairs run in interleaved rounds in the same process; the figures are the medians:
// - encoding the decoded pixels into a JPEG file;
// - the whole re-encode of a JPEG file (decode, encode), as compression without scaling does.
// Reported: the times, and our throughput as a ratio of the raw one's (1 is as fast as the
// floor). Then the Lanczos-3 resampling throughput for a quarter-size and a half-size target,
// in source megapixels a second.
//
// Usage: image_bench [rounds]

#include "bench_measure.h"

#include <velmora/media/image.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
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

// The floor: libjpeg's own compressor, rows straight from the buffer.
void raw_encode(image::Pixels const& p, std::FILE* out)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = p.width;
    info.image_height = p.height;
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

image::Pixels raw_decode(fs::path const& file)
{
    std::FILE* in = std::fopen(file.c_str(), "rb");
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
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
