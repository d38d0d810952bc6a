// The stream WebKit reads a streamed answer's body from, driven through GIO on the main loop
// as WebKit drives it.

#include "gtk/socket_input_stream.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct Read {
    bool done = false;
    gssize result = 0;
    GError* error = nullptr;
    char buffer[8192] {};
    ~Read() { g_clear_error(&error); }
};

void start_read(GInputStream* stream, Read& read, GCancellable* cancellable = nullptr)
{
    g_input_stream_read_async(stream, read.buffer, sizeof read.buffer, G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Read*>(data);
            r->result = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &r->error);
            r->done = true;
        },
        &read);
}

bool run_until(Read const& read, std::chrono::milliseconds deadline = 5s)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!read.done && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
    return read.done;
}

struct Pair {
    int reader = -1, writer = -1;
    GInputStream* stream = nullptr;
    Pair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        reader = fds[0];
        writer = fds[1];
        stream = velmora::webview::gtk::socket_input_stream_new(reader);
    }
    ~Pair()
    {
        g_object_unref(stream); // closes the read end
        if (writer >= 0)
            ::close(writer);
    }
    void write(std::string const& text) { ASSERT_EQ(::send(writer, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
};

}

// A read waits on the main loop for bytes written later, from another thread, and gets them
// whole; once the writer closes its end, the next read reports the end of the stream.
TEST(SocketInputStream, AsyncReadsWaitForBytesAndThenSeeTheEnd)
{
    Pair pair;
    ASSERT_TRUE(G_IS_POLLABLE_INPUT_STREAM(pair.stream));
    EXPECT_TRUE(g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(pair.stream)));
    Read first;
    start_read(pair.stream, first);
    EXPECT_FALSE(run_until(first, 50ms)) << "a read finished before anything was written";
    std::thread([&] { pair.write("{\"nyff\":1,\"m\":1}\n"); }).join();
    ASSERT_TRUE(run_until(first));
    ASSERT_EQ(first.error, nullptr) << first.error->message;
    EXPECT_EQ(std::string(first.buffer, static_cast<std::size_t>(first.result)), "{\"nyff\":1,\"m\":1}\n");

    pair.write("a");
    pair.write("b");
    ::close(pair.writer);
    pair.writer = -1;
    Read second;
    start_read(pair.stream, second);
    ASSERT_TRUE(run_until(second));
    EXPECT_EQ(std::string(second.buffer, static_cast<std::size_t>(second.result)), "ab");
    Read end;
    start_read(pair.stream, end);
    ASSERT_TRUE(run_until(end));
    EXPECT_EQ(end.result, 0);
    EXPECT_EQ(end.error, nullptr);
}

// Stopping a request cancels the read that waits on the socket.
TEST(SocketInputStream, AWaitingReadIsCancelled)
{
    Pair pair;
    GCancellable* cancellable = g_cancellable_new();
    Read read;
    start_read(pair.stream, read, cancellable);
    EXPECT_FALSE(run_until(read, 30ms));
    g_cancellable_cancel(cancellable);
    ASSERT_TRUE(run_until(read));
    EXPECT_EQ(read.result, -1);
    EXPECT_TRUE(g_error_matches(read.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    g_object_unref(cancellable);
}

// A synchronous read blocks until bytes come and reports the end after the writer closed.
TEST(SocketInputStream, BlockingReadsGetBytesAndTheEnd)
{
    Pair pair;
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        pair.write("line\n");
    });
    char buffer[64];
    GError* error = nullptr;
    auto n = g_input_stream_read(pair.stream, buffer, sizeof buffer, nullptr, &error);
    writer.join();
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "line\n");
    ::close(pair.writer);
    pair.writer = -1;
    EXPECT_EQ(g_input_stream_read(pair.stream, buffer, sizeof buffer, nullptr, &error), 0);
}
