// Runs a fuzz target without libFuzzer, as an ordinary test: every file of the given corpus
// folders (or single files) once, then for a short while simple random mutations of them.
//
//   fuzz-<name>-replay [--seconds S] [--seed N] <corpus folder or file>...
//
// The mutations are reproducible: the same seed gives the same sequence of inputs, and only how
// far a run gets depends on the machine's speed. An input that crashes the target is written to
// "crash-<program name>" in the working folder and shown (escaped) on standard error.

#include "fuzz_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_LENGTH = 4096;

// The input being run, for the crash handler. Written before each run only.
std::string const* g_current = nullptr;
char g_crash_file[512] = "crash-replay";

void write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        auto const written = ::write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Only async-signal-safe calls: the process is already in trouble.
void on_crash(int signal)
{
    if (g_current) {
        int const fd = ::open(g_crash_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            write_all(fd, g_current->data(), g_current->size());
            ::close(fd);
        }
        static constexpr char HEX[] = "0123456789abcdef";
        char const head[] = "\nreplay: the input that failed was written to ";
        write_all(2, head, sizeof head - 1);
        write_all(2, g_crash_file, std::strlen(g_crash_file));
        write_all(2, "\nreplay: input: ", 16);
        for (std::size_t i = 0; i < g_current->size() && i < 1024; ++i) {
            auto const c = static_cast<unsigned char>((*g_current)[i]);
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                char const ch = static_cast<char>(c);
                write_all(2, &ch, 1);
            } else {
                char const escaped[4] = { '\\', 'x', HEX[c >> 4], HEX[c & 15] };
                write_all(2, escaped, 4);
            }
        }
        write_all(2, "\n", 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(std::string const& input)
{
    g_current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<std::uint8_t const*>(input.data()), input.size());
    g_current = nullptr;
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

class Mutator {
public:
    explicit Mutator(std::uint64_t seed)
        : m_random(seed)
    {
    }

    std::string mutate(std::vector<std::string> const& corpus)
    {
        std::string out = corpus[below(corpus.size())];
        auto const count = 1 + below(4);
        for (std::size_t i = 0; i < count; ++i)
            mutate_once(out, corpus);
        if (out.size() > MAX_LENGTH)
            out.resize(MAX_LENGTH);
        return out;
    }

private:
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }

    char interesting()
    {
        // Bytes that parsers of text give meaning to, and the edges of a byte.
        static constexpr char BYTES[] = { '\0', '\x7f', '\x80', '\xff', '\xc3', '\xed', '\xf4', '/', '\\', '.', '%', ':',
            '-', ',', '*', '?', '@', '"', '[', '{', '}', ']', '0', '9', ' ', '\t', '\n', '#', '=', '+', 'e' };
        return BYTES[below(sizeof BYTES)];
    }

    void mutate_once(std::string& s, std::vector<std::string> const& corpus)
    {
        switch (below(s.empty() ? 2 : 8)) {
        case 0: // insert a byte
            s.insert(s.begin() + static_cast<std::ptrdiff_t>(below(s.size() + 1)), below(2) ? interesting() : static_cast<char>(below(256)));
            break;
        case 1: { // splice in a piece of another input
            auto const& other = corpus[below(corpus.size())];
            if (other.empty())
                break;
            auto const from = below(other.size());
            auto const length = 1 + below(std::min<std::size_t>(other.size() - from, 64));
            s.insert(below(s.size() + 1), other, from, length);
            break;
        }
        case 2: // flip a bit
            s[below(s.size())] ^= static_cast<char>(1u << below(8));
            break;
        case 3: // replace a byte
            s[below(s.size())] = below(2) ? interesting() : static_cast<char>(below(256));
            break;
        case 4: { // erase a run
            auto const at = below(s.size());
            s.erase(at, 1 + below(std::min<std::size_t>(s.size() - at, 8)));
            break;
        }
        case 5: { // repeat a run
            auto const at = below(s.size());
            auto const piece = s.substr(at, 1 + below(std::min<std::size_t>(s.size() - at, 16)));
            auto const times = 1 + below(8);
            for (std::size_t i = 0; i < times; ++i)
                s.insert(at, piece);
            break;
        }
        case 6: // cut the end off
            s.resize(below(s.size()));
            break;
        case 7: { // a digit run made long or large
            auto const at = below(s.size());
            s.insert(at, below(2) ? std::string("4294967296") : std::string(1 + below(24), '9'));
            break;
        }
        }
    }

    std::mt19937_64 m_random;
};

}

int main(int argc, char** argv)
{
    double seconds = 2;
    std::uint64_t seed = 0x5eedf00d;
    if (char const* env = std::getenv("FUZZ_REPLAY_SEED"))
        seed = std::strtoull(env, nullptr, 0);
    std::vector<fs::path> paths;
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::strtod(argv[++i], nullptr);
        else if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 0);
        else
            paths.emplace_back(arg);
    }

    std::snprintf(g_crash_file, sizeof g_crash_file, "crash-%s", fs::path(argv[0]).filename().c_str());
    for (int signal : { SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL })
        std::signal(signal, on_crash);

    std::vector<std::string> corpus;
    for (auto const& path : paths) {
        std::vector<fs::path> files;
        if (fs::is_directory(path)) {
            for (auto const& entry : fs::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else if (fs::is_regular_file(path)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "replay: no corpus at %s\n", path.c_str());
            return 2;
        }
        std::sort(files.begin(), files.end());
        for (auto const& file : files)
            corpus.push_back(read_file(file));
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "replay: the corpus is empty\n");
        return 2;
    }

    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (auto const& input : corpus)
        run(input);

    Mutator mutator(seed);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t mutated = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        run(mutator.mutate(corpus));
        ++mutated;
    }
    std::printf("replay: %zu corpus inputs and %zu mutations (seed %#llx) passed\n", corpus.size(), mutated,
        static_cast<unsigned long long>(seed));
    return 0;
}
