/*
 * Plays the device side of the adb protocol on a loopback TCP port, answering from an in-memory
 * file map and canned shell replies. One thread accepts connections, each connection has a reader
 * thread in serve, and each opened stream gets a service thread. The reader puts host payloads and
 * flags into a Stream under its mutex and signals its condition variable, on which the service
 * threads wait. State shared by connections sits behind Impl's mutex, which is released before a
 * wait for an acknowledgement. Shutdown stops the acceptor first, then shuts the sockets down,
 * then joins the connection threads, which join their services.
 */
#include "fake_adbd.h"

#include <pelidu/packet.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <sstream>
#include <utility>

namespace testing_peers {

using pelidu::packet::AdbPacket;
namespace pk = pelidu::packet;

namespace {

// Yields nullopt for text EVP_DecodeBlock rejects, such as a length that is not a multiple of
// four.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text)
{
    // Three bytes for every four characters, plus a spare group: 700 characters get 528 bytes.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<unsigned char const*>(text.data()), int(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "TQ=="
    // returns 3, has two '=' and leaves one byte.
    std::size_t pad = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++pad;
    out.resize(std::size_t(n) - pad);
    return out;
}

// Checks an AUTH signature the way a device does: PKCS#1 v1.5 over the token as a SHA-1 digest.
bool verify(std::string const& pubkey, std::span<std::uint8_t const> token, std::span<std::uint8_t const> sig)
{
    // The base64 part ends at the first space or NUL. The explicit count of 2 keeps the NUL in the
    // search set; as a plain C string the set would end before it. With no match the whole text is
    // used.
    auto b64 = std::string_view(pubkey).substr(0, pubkey.find_first_of(" \0", 0, 2));
    auto record = base64_decode(b64);
    // The modulus is read from bytes 8 to 263 and the exponent from 520 to 523, so this size check
    // also keeps the indexing below in range.
    if (!record || record->size() != 524)
        return false;
    // The record holds the modulus least significant byte first and BN_bin2bn wants the opposite,
    // so record byte 8 lands at index 255 and byte 263 at index 0.
    std::vector<std::uint8_t> n_be(256);
    for (int i = 0; i < 256; ++i)
        n_be[std::size_t(255 - i)] = (*record)[8 + std::size_t(i)];
    // Little-endian too: bytes 1, 0, 1, 0 give 65537.
    std::uint32_t e = std::uint32_t((*record)[520]) | std::uint32_t((*record)[521]) << 8 | std::uint32_t((*record)[522]) << 16 | std::uint32_t((*record)[523]) << 24;
    BIGNUM* n = BN_bin2bn(n_be.data(), 256, nullptr);
    BIGNUM* ebn = BN_new();
    BN_set_word(ebn, e);
    // The builder refers to the pushed numbers until OSSL_PARAM_BLD_to_param copies them out, so n
    // and ebn must live at least that long.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, ebn);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    bool ok = EVP_PKEY_fromdata_init(fctx) == 1 && EVP_PKEY_fromdata(fctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
    if (ok) {
        EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pkey, nullptr);
        // EVP_PKEY_verify does no hashing: it takes the token as the finished digest. That works
        // because the token is 20 bytes, the length of a SHA-1 digest.
        ok = EVP_PKEY_verify_init(vctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING) == 1
            && EVP_PKEY_CTX_set_signature_md(vctx, EVP_sha1()) == 1
            && EVP_PKEY_verify(vctx, sig.data(), sig.size(), token.data(), token.size()) == 1;
        EVP_PKEY_CTX_free(vctx);
    }
    // pkey is still null when the key could not be built, which EVP_PKEY_free accepts.
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(fctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(ebn);
    return ok;
}

// Words of a command line with the shell's quoting: '...', "...", backslash.
std::vector<std::string> split_words(std::string const& line, bool& has_pipe)
{
    std::vector<std::string> words;
    std::string cur;
    // Kept apart from cur so that an empty quoted word counts: echo '' a gives three words, the
    // second one empty.
    bool in_word = false;
    has_pipe = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\'') {
            // Nothing is special inside single quotes. Without a closing quote, the rest of the
            // line becomes part of the word and the loop ends.
            auto end = line.find('\'', i + 1);
            cur += line.substr(i + 1, end - i - 1);
            i = end == std::string::npos ? line.size() : end;
            in_word = true;
        } else if (c == '"') {
            // A backslash here makes the next character literal, whichever it is, so "a\"b" gives
            // a"b. The index stops on the closing quote and the outer loop steps past it.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                cur += line[i];
            }
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            cur += line[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                words.push_back(std::move(cur));
            // A moved-from string has no specified content, so it is cleared before the next word
            // starts.
            cur.clear();
            in_word = false;
        } else {
            // Only unquoted operators set the flag. They do not split words: ls|wc stays one word.
            if (c == '|' || c == ';' || c == '&')
                has_pipe = true;
            cur += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(std::move(cur));
    return words;
}

// Packs a four-letter sync id in the byte order get32 reads, so the two can be compared: "QUIT" is
// 0x54495551. Going through uint8_t keeps a signed char from spreading its sign bit.
std::uint32_t word(char const* w) { return std::uint32_t(std::uint8_t(w[0])) | std::uint32_t(std::uint8_t(w[1])) << 8 | std::uint32_t(std::uint8_t(w[2])) << 16 | std::uint32_t(std::uint8_t(w[3])) << 24; }

std::uint32_t get32(std::uint8_t const* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24; }

// Appends the low byte first on any host: 0x12345678 becomes 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

}

// Held by shared_ptr because each Conn keeps a reference to it through shared_from_this.
struct FakeAdbd::Impl : std::enable_shared_from_this<Impl> {
    Options options;
    int listen_fd = -1;
    std::atomic<bool> stopping { false };
    std::condition_variable stop_changed;
    std::thread acceptor;
    std::atomic<std::size_t> accepted { 0 };
    std::atomic<std::size_t> signatures { 0 };

    // Guards the non-atomic members below and options.trusted, which grows when a key is approved.
    // It is not recursive, so the hooks are copied out and called without it.
    mutable std::mutex mutex;
    std::function<std::optional<std::string>(std::string const&)> hook;
    std::vector<std::string> refused;
    // Negative means no limit.
    std::atomic<long long> silent_limit { -1 };
    std::string unacked_prefix;
    std::size_t unacked_after = 0;
    bool unacking = false;
    std::atomic<std::size_t> withheld { 0 };
    std::function<void(std::string const&)> pushed_hook;
    // Raised once when a stream is accepted and lowered once when its open flag first turns false,
    // whichever end closes it.
    std::atomic<std::size_t> streams_open { 0 };
    std::map<std::string, std::vector<std::uint8_t>> fs;
    std::vector<std::string> packages { "package:/system/app/Settings/Settings.apk=com.android.tv.settings" };
    std::set<std::string> installed;
    std::vector<std::uint8_t> screencap { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 'f', 'a', 'k', 'e' };
    std::vector<std::string> opened;
    std::vector<std::string> commands;
    std::vector<std::string> offered;
    std::vector<int> conn_fds;
    std::vector<std::thread> conn_threads;

    // One adb stream. The host addresses it by mine in arg1, and packets sent to the host carry
    // mine in arg0 and host in arg1.
    struct Stream {
        std::uint32_t mine = 0;
        std::uint32_t host = 0;
        std::mutex mutex;
        std::condition_variable cv;
        // True while no write is outstanding. It starts true so that the first write goes out
        // without waiting.
        bool acked = true;
        // Set by the reader when the host closes or the connection ends; sent_close separately
        // records that this end's CLSE has been issued, so that only one goes out.
        bool closed = false;
        std::vector<std::uint8_t> input;
        std::size_t input_pos = 0;
        bool sent_close = false;
        std::string service;
        // Payload bytes received from the host. Guarded by Impl's mutex, not by the stream's own.
        std::size_t written = 0;
        // Until either end closes it.
        bool open = true;
    };

    // State of one connection, shared by its reader and its service threads, each of which holds a
    // shared_ptr to it.
    struct Conn {
        std::shared_ptr<Impl> impl;
        pelidu::net::TcpStream sock;
        std::mutex write_mutex;
        std::mutex streams_mutex;
        std::map<std::uint32_t, std::shared_ptr<Stream>> streams;
        // Guarded by streams_mutex, like the map it supplies with keys.
        std::uint32_t next_id = 1000;
        std::size_t host_max = 4096;
        std::size_t received = 0;
        std::atomic<bool> silent { false };
        std::vector<std::thread> services;

        // The reader and the service threads all send here, so the lock keeps packets from mixing
        // on the wire. A failed write is dropped: a lost connection shows up as a failed read in
        // serve.
        void send(AdbPacket const& p)
        {
            if (silent.load())
                return;
            std::lock_guard lock(write_mutex);
            (void)pk::write_packet(sock, p);
        }

        // Sends bytes with at most one unacknowledged packet at a time. With host_max 4096, 10000
        // bytes go as 4096, 4096 and 1808. Must not run on the reader thread, since the OKAY it
        // waits for arrives there.
        void write_out(Stream& s, std::span<std::uint8_t const> bytes)
        {
            std::size_t chunk = std::min<std::size_t>(host_max, 256 * 1024);
            for (std::size_t at = 0; at < bytes.size(); at += chunk) {
                std::unique_lock lock(s.mutex);
                s.cv.wait(lock, [&] { return s.acked || s.closed; });
                if (s.closed)
                    return;
                // Cleared before sending, because the OKAY can arrive before send returns;
                // clearing it afterwards would erase that answer and wait forever. The lock is
                // dropped because the reader needs it to record the OKAY.
                s.acked = false;
                lock.unlock();
                auto n = std::min(chunk, bytes.size() - at);
                send(AdbPacket { pk::A_WRTE, s.mine, s.host, std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n)) });
            }
            // Waiting for the last acknowledgement too means that a CLSE from finish cannot
            // overtake it.
            std::unique_lock lock(s.mutex);
            s.cv.wait(lock, [&] { return s.acked || s.closed; });
        }

        // Ends the stream from the service side. If the reader has already answered the host's
        // CLSE, nothing more is sent.
        void finish(Stream& s)
        {
            {
                std::lock_guard lock(s.mutex);
                if (s.sent_close)
                    return;
                s.sent_close = true;
                if (std::exchange(s.open, false))
                    --impl->streams_open;
            }
            send(AdbPacket { pk::A_CLSE, s.mine, s.host, {} });
        }

        // Fills the whole of out or returns false, whatever the packet boundaries. For 8 bytes
        // from payloads of 5 and 10 it takes 5, waits, takes 3 and leaves input_pos at 3. Input
        // that arrived before a close is still handed out; closing matters only once the buffer is
        // drained.
        bool read_in(Stream& s, std::span<std::uint8_t> out)
        {
            std::size_t got = 0;
            std::unique_lock lock(s.mutex);
            while (got < out.size()) {
                s.cv.wait(lock, [&] { return s.input_pos < s.input.size() || s.closed; });
                if (s.input_pos >= s.input.size())
                    return false;
                auto n = std::min(out.size() - got, s.input.size() - s.input_pos);
                std::copy_n(s.input.begin() + std::ptrdiff_t(s.input_pos), n, out.begin() + std::ptrdiff_t(got));
                got += n;
                s.input_pos += n;
                // Starting over once everything is consumed keeps the buffer from growing for the
                // life of the stream.
                if (s.input_pos == s.input.size()) {
                    s.input.clear();
                    s.input_pos = 0;
                }
            }
            return true;
        }
    };

    // Records the line, then offers it to the hook, then falls back to the built-in commands. An
    // empty string from the hook is an answer; only nullopt falls through.
    std::string run_command(std::string const& line)
    {
        {
            std::lock_guard lock(mutex);
            commands.push_back(line);
        }
        // The hook runs on a copy with the mutex free, so it may take time or call back into the
        // fake's locking methods.
        std::function<std::optional<std::string>(std::string const&)> h;
        {
            std::lock_guard lock(mutex);
            h = hook;
        }
        if (h)
            if (auto out = h(line))
                return *out;
        bool pipe = false;
        auto w = split_words(line, pipe);
        if (w.empty())
            return "";
        // Held until return, since the commands below read and change the shared files and
        // packages.
        std::lock_guard lock(mutex);
        if (w[0] == "echo") {
            std::string out;
            // Words are rejoined with single spaces, so only quoted spacing survives: echo a 'b
            // c' keeps the two spaces.
            for (std::size_t i = 1; i < w.size(); ++i)
                out += (i > 1 ? " " : "") + w[i];
            return out + "\n";
        }
        if (w[0] == "rm") {
            for (std::size_t i = 1; i < w.size(); ++i)
                if (w[i] != "-f")
                    fs.erase(w[i]);
            return "";
        }
        if (w[0] == "cat" && w.size() == 2) {
            auto it = fs.find(w[1]);
            if (it == fs.end())
                return "cat: " + w[1] + ": No such file or directory\n";
            return std::string(it->second.begin(), it->second.end());
        }
        if (w[0] == "pm" && w.size() >= 3 && w[1] == "install") {
            // The last word is the path, so flags before it, as in pm install -r
            // /data/local/tmp/a.apk, have no effect.
            auto it = fs.find(w.back());
            if (it == fs.end())
                return "Failure [INSTALL_FAILED_INVALID_URI]\n";
            // An APK is a ZIP archive, and its leading "PK" is all that is checked.
            if (it->second.size() < 2 || it->second[0] != 'P' || it->second[1] != 'K')
                return "Failure [INSTALL_PARSE_FAILED_NOT_APK]\n";
            installed.insert(w.back());
            return "Performing Streamed Install\nSuccess\n";
        }
        if (w[0] == "pm" && w.size() == 3 && w[1] == "uninstall")
            return "Failure [DELETE_FAILED_INTERNAL_ERROR]\n";
        if (w[0] == "pm" && w.size() >= 3 && w[1] == "list" && w[2] == "packages") {
            bool with_path = std::find(w.begin(), w.end(), "-f") != w.end();
            bool system = std::find(w.begin(), w.end(), "-s") != w.end();
            bool third = std::find(w.begin(), w.end(), "-3") != w.end();
            std::string out;
            for (auto const& p : packages) {
                // The package name follows the last '=', because the path may contain one itself.
                // Without -f the default entry prints as package:com.android.tv.settings.
                auto eq = p.rfind('=');
                // Whatever is not under /data/ counts as a system package. Giving both -s and -3
                // therefore lists nothing.
                bool is_system = p.rfind("package:/data/", 0) != 0;
                if ((system && !is_system) || (third && is_system))
                    continue;
                out += with_path ? p : "package:" + p.substr(eq + 1);
                out += "\n";
            }
            return out;
        }
        if (w[0] == "screencap") {
            // With three words, as in screencap -p /data/local/tmp/s.png, the image goes to that
            // file; otherwise the bytes are the command's output.
            if (w.size() == 3) {
                fs[w[2]] = screencap;
                return "";
            }
            return std::string(screencap.begin(), screencap.end());
        }
        if (w[0] == "am" || w[0] == "input" || w[0] == "monkey")
            return "";
        return "/system/bin/sh: " + w[0] + ": not found\n";
    }

    // Serves sync requests until QUIT, an unknown id or the end of the stream. Each has an 8-byte
    // head, id then little-endian length, followed by that many bytes of path.
    void run_sync(Conn& c, Stream& s)
    {
        for (;;) {
            std::uint8_t head[8];
            if (!c.read_in(s, head))
                return;
            auto id = get32(head);
            auto len = get32(head + 4);
            if (id == word("QUIT"))
                return;
            if (id == word("STAT") || id == word("LIST") || id == word("RECV") || id == word("SEND")) {
                std::vector<std::uint8_t> arg(len);
                if (!c.read_in(s, arg))
                    return;
                std::string path(arg.begin(), arg.end());
                std::vector<std::uint8_t> reply;
                if (id == word("STAT")) {
                    {
                        std::lock_guard lock(mutex);
                        auto it = fs.find(path);
                        bool dir = path == "/data/local/tmp" || path == "/data/local/tmp/";
                        put32(reply, word("STAT"));
                        // Octal modes: a regular file with rw-r--r--, or a directory with
                        // rwxrwx--x. A missing path is reported by zeros in all three fields, not
                        // by a failure message.
                        put32(reply, it != fs.end() ? 0100644u : dir ? 040771u : 0u);
                        put32(reply, it != fs.end() ? std::uint32_t(it->second.size()) : 0u);
                        put32(reply, it != fs.end() || dir ? 1700000000u : 0u);
                    }
                    // Never wait for the host's acknowledgement with the device's lock held: the
                    // connection's reader takes it for every packet.
                    c.write_out(s, reply);
                } else if (id == word("LIST")) {
                    // An empty listing. The four zero words fill out the fields that a directory
                    // entry would have, so the host reads a head of the same size.
                    put32(reply, word("DONE"));
                    for (int i = 0; i < 4; ++i)
                        put32(reply, 0);
                    c.write_out(s, reply);
                } else if (id == word("RECV")) {
                    // The file is copied under the lock and sent without it, because every
                    // write_out below waits for the host.
                    std::vector<std::uint8_t> data;
                    bool found;
                    {
                        std::lock_guard lock(mutex);
                        auto it = fs.find(path);
                        found = it != fs.end();
                        if (found)
                            data = it->second;
                    }
                    if (!found) {
                        std::string msg = "remote object '" + path + "' does not exist";
                        put32(reply, word("FAIL"));
                        put32(reply, std::uint32_t(msg.size()));
                        reply.insert(reply.end(), msg.begin(), msg.end());
                        c.write_out(s, reply);
                        continue;
                    }
                    // Sync data blocks hold at most 64 KiB: 150000 bytes go as 65536, 65536 and
                    // 18928. An empty file sends only DONE. write_out may split a block further to
                    // fit host_max.
                    for (std::size_t at = 0; at < data.size(); at += 64 * 1024) {
                        auto n = std::min<std::size_t>(64 * 1024, data.size() - at);
                        reply.clear();
                        put32(reply, word("DATA"));
                        put32(reply, std::uint32_t(n));
                        reply.insert(reply.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
                        c.write_out(s, reply);
                    }
                    reply.clear();
                    put32(reply, word("DONE"));
                    put32(reply, 0);
                    c.write_out(s, reply);
                } else {
                    // The argument is path,mode. Cutting at the last comma leaves commas in the
                    // path alone, and the mode is dropped.
                    auto comma = path.rfind(',');
                    std::string target = path.substr(0, comma);
                    std::vector<std::uint8_t> data;
                    for (;;) {
                        std::uint8_t h[8];
                        if (!c.read_in(s, h))
                            return;
                        auto rid = get32(h);
                        // A length only for DATA. In DONE this field carries the modification
                        // time, so no bytes are read for it.
                        auto rlen = get32(h + 4);
                        if (rid == word("DATA")) {
                            auto at = data.size();
                            data.resize(at + rlen);
                            if (!c.read_in(s, std::span(data).subspan(at)))
                                return;
                        } else if (rid == word("DONE")) {
                            // Called before the file is stored and before the host gets its
                            // answer, so a hook that looks up the path still sees the earlier
                            // content. It also runs for targets under /readonly/.
                            std::function<void(std::string const&)> pushed;
                            {
                                std::lock_guard lock(mutex);
                                pushed = pushed_hook;
                            }
                            if (pushed)
                                pushed(target);
                            break;
                        } else {
                            return;
                        }
                    }
                    {
                        std::lock_guard lock(mutex);
                        // Refused only after the whole upload has been read, so the host gets FAIL
                        // in answer to its DONE.
                        if (target.rfind("/readonly/", 0) == 0) {
                            std::string msg = "couldn't create file: Read-only file system";
                            put32(reply, word("FAIL"));
                            put32(reply, std::uint32_t(msg.size()));
                            reply.insert(reply.end(), msg.begin(), msg.end());
                        } else {
                            fs[target] = std::move(data);
                            put32(reply, word("OKAY"));
                            put32(reply, 0);
                        }
                    }
                    c.write_out(s, reply);
                }
                continue;
            }
            return;
        }
    }

    // Body of a service thread. A service that is neither shell, exec nor sync falls through to
    // finish, so it opens and closes at once.
    void run_service(std::shared_ptr<Conn> c, std::shared_ptr<Stream> s, std::string service)
    {
        if (service.rfind("shell:", 0) == 0 || service.rfind("exec:", 0) == 0) {
            auto cmd = service.substr(service.find(':') + 1);
            // Trimmed first, so the recorded line and the hook see the command without trailing
            // spaces.
            while (!cmd.empty() && (cmd.back() == ' '))
                cmd.pop_back();
            auto out = run_command(cmd);
            c->write_out(*s, std::span(reinterpret_cast<std::uint8_t const*>(out.data()), out.size()));
        } else if (service == "sync:") {
            run_sync(*c, *s);
        }
        c->finish(*s);
    }

    // Reader loop of one connection. It must not wait for an acknowledgement, since the packet
    // that would end the wait comes through this same loop.
    void serve(std::shared_ptr<Conn> c)
    {
        bool online = options.auth == Auth::None;
        std::vector<std::uint8_t> token(20);
        auto send_token = [&] {
            // Each challenge gets new random bytes, so a signature must be over the latest token;
            // after a failed one the host can try its next key.
            RAND_bytes(token.data(), int(token.size()));
            c->send(AdbPacket { pk::A_AUTH, pk::AUTH_TOKEN, 0, token });
        };
        auto go_online = [&] {
            online = true;
            c->send(AdbPacket { pk::A_CNXN, options.version, options.max_payload, std::vector<std::uint8_t>(options.banner.begin(), options.banner.end()) });
        };
        for (;;) {
            auto p = pk::read_packet(c->sock, false);
            if (!p)
                break;
            // Tested only once online, so a limit of 0 still lets an authenticated handshake
            // finish. With Auth::None online is true from the start, and even the first CNXN goes
            // unanswered.
            if (!c->silent.load() && online) {
                auto limit = silent_limit.load();
                if (limit >= 0 && c->received >= std::size_t(limit))
                    c->silent.store(true);
            }
            // Packets are still read and thrown away, so the host sees an open connection that
            // never answers, not a broken one.
            if (c->silent.load())
                continue;
            switch (p->command) {
            case pk::A_CNXN:
                // The largest payload the host accepts; a value of 0 is replaced by 4096, as
                // write_out could not advance with empty chunks.
                c->host_max = p->arg1 ? p->arg1 : 4096;
                if (online)
                    go_online();
                else
                    send_token();
                break;
            case pk::A_AUTH:
                if (p->arg0 == pk::AUTH_SIGNATURE) {
                    std::vector<std::string> keys;
                    {
                        std::lock_guard lock(mutex);
                        keys = options.trusted;
                    }
                    bool ok = false;
                    for (auto const& k : keys)
                        ok = ok || verify(k, token, p->payload);
                    if (ok) {
                        ++signatures;
                        go_online();
                    } else {
                        send_token();
                    }
                } else if (p->arg0 == pk::AUTH_RSAPUBLICKEY) {
                    // Kept as sent, including a trailing NUL; verify cuts the text there.
                    std::string key(p->payload.begin(), p->payload.end());
                    {
                        std::lock_guard lock(mutex);
                        // Recorded under every policy. Unless it is KeysOrUser, the host gets no
                        // reply and stays offline.
                        offered.push_back(key);
                    }
                    if (options.auth == Auth::KeysOrUser) {
                        // The "user" answers after the delay, or at once when the fake stops.
                        std::unique_lock lock(mutex);
                        // The wait releases the mutex, so other connections and callers go on
                        // meanwhile.
                        stop_changed.wait_for(lock, options.user_delay, [&] { return stopping.load(); });
                        // Later connections can now sign in with this key and need no approval.
                        options.trusted.push_back(key);
                    }
                    if (options.auth == Auth::KeysOrUser)
                        go_online();
                }
                break;
            case pk::A_OPEN: {
                if (!online)
                    break;
                std::string service(p->payload.begin(), p->payload.end());
                // Hosts end the service name with a NUL, which would make the comparison with
                // "sync:" fail.
                while (!service.empty() && service.back() == '\0')
                    service.pop_back();
                bool refuse = false;
                {
                    std::lock_guard lock(mutex);
                    opened.push_back(service);
                    // Prefix match: "shell:" refuses every shell command. The name has already
                    // been recorded, so refused services also appear in opened_services.
                    for (auto const& r : refused)
                        refuse = refuse || service.rfind(r, 0) == 0;
                }
                if (refuse) {
                    // A CLSE with a zero first argument tells the host that the open failed.
                    c->send(AdbPacket { pk::A_CLSE, 0, p->arg0, {} });
                    break;
                }
                auto s = std::make_shared<Stream>();
                s->host = p->arg0;
                s->service = service;
                {
                    // Registered before the OKAY goes out, because the host may write to the
                    // stream as soon as it knows the id.
                    std::lock_guard lock(c->streams_mutex);
                    s->mine = c->next_id++;
                    c->streams[s->mine] = s;
                }
                ++streams_open;
                c->send(AdbPacket { pk::A_OKAY, s->mine, s->host, {} });
                // Started after the OKAY, so the host knows the stream's id before any output
                // arrives. The captured pointers keep both objects alive after the map entry is
                // erased.
                c->services.emplace_back([this, c, s, service] { run_service(c, s, service); });
                break;
            }
            case pk::A_OKAY:
            case pk::A_WRTE:
            case pk::A_CLSE: {
                std::shared_ptr<Stream> s;
                {
                    std::lock_guard lock(c->streams_mutex);
                    // An id no longer in the map is ignored, for example an OKAY that arrives
                    // after the host's CLSE.
                    auto it = c->streams.find(p->arg1);
                    if (it != c->streams.end())
                        s = it->second;
                    if (s && p->command == pk::A_CLSE)
                        c->streams.erase(it);
                }
                if (!s)
                    break;
                bool withhold = false;
                if (p->command == pk::A_WRTE) {
                    std::lock_guard lock(mutex);
                    // Compares the count before this payload is added. With a threshold of 100 and
                    // payloads of 60, the first two are acknowledged at 0 and 60, and the third is
                    // withheld at 120.
                    withhold = unacking && s->service.starts_with(unacked_prefix) && s->written >= unacked_after;
                    s->written += p->payload.size();
                }
                if (p->command == pk::A_WRTE) {
                    c->received += p->payload.size();
                    auto limit = silent_limit.load();
                    // The count covers all streams of the connection. The payload that reaches the
                    // limit is neither delivered nor acknowledged: with a limit of 100 and
                    // payloads of 60, that is the second.
                    if (limit >= 0 && c->received >= std::size_t(limit)) {
                        c->silent.store(true);
                        break;
                    }
                }
                std::lock_guard lock(s->mutex);
                if (p->command == pk::A_OKAY) {
                    s->acked = true;
                } else if (p->command == pk::A_WRTE) {
                    // A payload whose OKAY is withheld still reaches the service, so only the host
                    // stalls.
                    s->input.insert(s->input.end(), p->payload.begin(), p->payload.end());
                    if (withhold)
                        ++withheld;
                    else
                        c->send(AdbPacket { pk::A_OKAY, s->mine, s->host, {} });
                } else {
                    s->closed = true;
                    if (std::exchange(s->open, false))
                        --streams_open;
                    // Skipped when finish has already sent this end's CLSE; the host's packet is
                    // then the reply to it.
                    if (!s->sent_close) {
                        s->sent_close = true;
                        c->send(AdbPacket { pk::A_CLSE, s->mine, s->host, {} });
                    }
                }
                s->cv.notify_all();
                break;
            }
            default:
                break;
            }
        }
        // The connection is gone. Without this, services waiting for input or an OKAY would sleep
        // forever, and so would the join that follows serve. Lock order is streams_mutex, then the
        // stream's mutex.
        std::lock_guard lock(c->streams_mutex);
        for (auto& [id, s] : c->streams) {
            std::lock_guard slock(s->mutex);
            s->closed = true;
            if (std::exchange(s->open, false))
                --streams_open;
            s->cv.notify_all();
        }
    }

    void accept_loop()
    {
        for (;;) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // The destructor sets stopping before it shuts the listener down, so the failed
                // accept ends the loop here.
                if (stopping.load())
                    return;
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            ++accepted;
            auto c = std::make_shared<Conn>();
            c->impl = shared_from_this();
            c->sock = pelidu::net::TcpStream(fd);
            c->sock.set_nodelay();
            // Both lists change under one lock, so drop_connections and the destructor see a
            // connection in both or in neither.
            std::lock_guard lock(mutex);
            conn_fds.push_back(fd);
            conn_threads.emplace_back([this, c] {
                serve(c);
                // serve has returned, so no service can be added any more, and the remaining ones
                // find their streams closed.
                std::vector<std::thread> services;
                {
                    std::lock_guard lock(c->streams_mutex);
                    services.swap(c->services);
                }
                for (auto& t : services)
                    t.join();
                // The joining destructor still holds its own reference, so Impl is not destroyed
                // on one of its own threads.
                c->impl.reset();
            });
        }
    }
};

FakeAdbd::FakeAdbd()
    : FakeAdbd(Options {})
{
}

FakeAdbd::FakeAdbd(Options options)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->options = std::move(options);
    m_impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_impl->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_impl->listen_fd, 64);
    // The port was left at 0 for the system to choose, so the real one is read back.
    socklen_t len = sizeof a;
    ::getsockname(m_impl->listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // A raw pointer is enough because the destructor joins this thread before it lets go of Impl.
    // The socket already listens, so a client can connect as soon as the constructor returns.
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

FakeAdbd::~FakeAdbd()
{
    {
        std::lock_guard lock(m_impl->mutex);
        // Set under the mutex so that the change cannot fall between the check and the sleep of a
        // thread waiting for the user's answer, which would then miss the notification.
        m_impl->stopping.store(true);
    }
    m_impl->stop_changed.notify_all();
    ::shutdown(m_impl->listen_fd, SHUT_RDWR);
    // Joined before the connections are dropped, so none can be accepted after that pass and keep
    // its thread running.
    m_impl->acceptor.join();
    ::close(m_impl->listen_fd);
    drop_connections();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_impl->mutex);
        // Taken out first: connection threads need this mutex to finish, so joining them while
        // holding it would deadlock.
        threads.swap(m_impl->conn_threads);
    }
    for (auto& t : threads)
        t.join();
}

void FakeAdbd::drop_connections()
{
    // Shutdown, unlike close, wakes a reader blocked on the socket and leaves the descriptor open.
    // The listener is untouched, so a host can connect again.
    std::lock_guard lock(m_impl->mutex);
    for (int fd : m_impl->conn_fds)
        ::shutdown(fd, SHUT_RDWR);
}

// Replaces any earlier prefix and also affects streams already open, whose bytes have been counted
// since they were opened.
void FakeAdbd::stop_acknowledging(std::string prefix, std::size_t after_bytes)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->unacked_prefix = std::move(prefix);
    m_impl->unacked_after = after_bytes;
    m_impl->unacking = true;
}

// Counts packets, not bytes.
std::size_t FakeAdbd::withheld_acknowledgements() const { return m_impl->withheld.load(); }

void FakeAdbd::on_pushed(std::function<void(std::string const& path)> hook)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->pushed_hook = std::move(hook);
}

// Covers all connections; refused opens are not included.
std::size_t FakeAdbd::open_streams() const { return m_impl->streams_open.load(); }

void FakeAdbd::on_command(std::function<std::optional<std::string>(std::string const&)> hook)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->hook = std::move(hook);
}

// Prefixes add up, and they affect only later opens.
void FakeAdbd::refuse_service(std::string prefix)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->refused.push_back(std::move(prefix));
}

// Applies to each connection separately, counting payload bytes from its start, including those
// received before this call.
void FakeAdbd::go_silent_after(std::size_t bytes)
{
    m_impl->silent_limit.store(static_cast<long long>(bytes));
}

// Stores directly: neither the pushed hook nor the /readonly/ rule applies.
void FakeAdbd::put_file(std::string const& path, std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->fs[path] = std::move(bytes);
}

// Returns a copy, with nullopt for a missing path, so an empty file can be told from none.
std::optional<std::vector<std::uint8_t>> FakeAdbd::file(std::string const& path) const
{
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->fs.find(path);
    if (it == m_impl->fs.end())
        return std::nullopt;
    return it->second;
}

std::set<std::string> FakeAdbd::files() const
{
    std::lock_guard lock(m_impl->mutex);
    std::set<std::string> out;
    for (auto const& [k, v] : m_impl->fs)
        out.insert(k);
    return out;
}

// Lines take the long form package:path=name, from which the list command derives the short one.
void FakeAdbd::set_packages(std::vector<std::string> lines)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->packages = std::move(lines);
}

void FakeAdbd::set_screencap(std::vector<std::uint8_t> png)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->screencap = std::move(png);
}

std::vector<std::string> FakeAdbd::opened_services() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->opened;
}

// Includes commands that the hook answered, in the order they were run.
std::vector<std::string> FakeAdbd::commands() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->commands;
}

std::vector<std::string> FakeAdbd::offered_keys() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->offered;
}

std::size_t FakeAdbd::connections_accepted() const { return m_impl->accepted.load(); }
// Counts verified signatures only; a connection let in by the user's approval does not add to it.
std::size_t FakeAdbd::signatures_accepted() const { return m_impl->signatures.load(); }

}
