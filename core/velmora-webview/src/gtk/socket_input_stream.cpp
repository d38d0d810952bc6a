#include "socket_input_stream.h"

#include <velmora/platform/main_thread.h>

#include <gio/gio.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The body of a streamed answer as WebKit reads it: the read end of a local stream socket.
//
// WebKit reads a body with one asynchronous read after another on the main loop. A GIO stream
// that can be polled serves such a read from the main loop itself (no thread pool): it tries a
// non-blocking read first and, when nothing is there, waits for the descriptor in a source.
// The stock descriptor stream does that as well, but each of its non-blocking reads asks poll()
// twice before it reads; this one reads once with MSG_DONTWAIT, so the bytes a writer put into
// the socket go on to WebKit with one system call from the moment the main loop wakes for them.

struct VelmoraSocketInputStream {
    GInputStream parent_instance;
    int fd;
};

struct VelmoraSocketInputStreamClass {
    GInputStreamClass parent_class;
};

namespace {

void pollable_iface_init(GPollableInputStreamInterface* iface);

}

G_DEFINE_TYPE_WITH_CODE(VelmoraSocketInputStream, velmora_socket_input_stream, G_TYPE_INPUT_STREAM,
    G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, pollable_iface_init))

namespace {

int fd_of(gpointer stream) { return reinterpret_cast<VelmoraSocketInputStream*>(stream)->fd; }

void set_errno_error(GError** error, int code)
{
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error)
{
    while (true) {
        auto n = ::recv(fd_of(stream), buffer, count, MSG_DONTWAIT);
        if (n >= 0)
            return n;
        int const code = errno;
        if (code == EINTR)
            continue;
        if (code == EAGAIN || code == EWOULDBLOCK) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, g_strerror(code));
            return -1;
        }
        set_errno_error(error, code);
        return -1;
    }
}

// The blocking read, for a caller that reads the body synchronously: waits for the socket (or
// the cancellable) and reads what is there.
gssize read_blocking(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    GPollFD fds[2] { { fd_of(stream), G_IO_IN, 0 }, {} };
    int const nfds = g_cancellable_make_pollfd(cancellable, &fds[1]) ? 2 : 1;
    gssize result = -1;
    while (true) {
        GError* would_block = nullptr;
        result = read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buffer, count, &would_block);
        if (result >= 0 || !g_error_matches(would_block, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            if (would_block)
                g_propagate_error(error, would_block);
            break;
        }
        g_error_free(would_block);
        if (g_poll(fds, static_cast<guint>(nfds), -1) < 0 && errno != EINTR) {
            set_errno_error(error, errno);
            break;
        }
        if (g_cancellable_set_error_if_cancelled(cancellable, error))
            break;
    }
    if (nfds == 2)
        g_cancellable_release_fd(cancellable);
    return result;
}

gboolean close_stream(GInputStream* stream, GCancellable*, GError**)
{
    auto* self = reinterpret_cast<VelmoraSocketInputStream*>(stream);
    if (self->fd >= 0)
        ::close(self->fd);
    self->fd = -1;
    return TRUE;
}

gboolean can_poll(GPollableInputStream*) { return TRUE; }

gboolean is_readable(GPollableInputStream* stream)
{
    pollfd p { fd_of(stream), POLLIN, 0 };
    return ::poll(&p, 1, 0) > 0;
}

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable)
{
    GSource* ready = velmora::platform::readable_source(fd_of(stream));
    GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
    g_source_unref(ready);
    return source;
}

void pollable_iface_init(GPollableInputStreamInterface* iface)
{
    iface->can_poll = can_poll;
    iface->is_readable = is_readable;
    iface->create_source = create_source;
    iface->read_nonblocking = read_nonblocking;
}

}

static void velmora_socket_input_stream_init(VelmoraSocketInputStream* self) { self->fd = -1; }

static void velmora_socket_input_stream_class_init(VelmoraSocketInputStreamClass* klass)
{
    auto* stream_class = G_INPUT_STREAM_CLASS(klass);
    stream_class->read_fn = read_blocking;
    stream_class->close_fn = close_stream;
}

namespace velmora::webview::gtk {

GInputStream* socket_input_stream_new(int fd)
{
    auto* stream = static_cast<VelmoraSocketInputStream*>(g_object_new(velmora_socket_input_stream_get_type(), nullptr));
    stream->fd = fd;
    return G_INPUT_STREAM(stream);
}

}
