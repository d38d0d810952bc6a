#pragma once

typedef struct _GInputStream GInputStream;

namespace velmora::webview::gtk {

// A pollable input stream over the read end of a local stream socket; owns `fd` and closes it
// when the stream is closed or released.
GInputStream* socket_input_stream_new(int fd);

}
