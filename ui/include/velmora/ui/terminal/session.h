#pragma once

// The front end's handle on one runtime session. Every runtime call runs on the session's own
// serial worker, so the main thread never waits for the runtime (except to read the working
// directory); frames are polled every 16 ms, titles and the configuration generation at most
// every 250 ms, and what comes back is handed to the main thread through the poster.

#include <velmora/ui/terminal/records.h>
#include <velmora/ui/terminal/runtime.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::terminal {

// Runs a block on the main thread later, in the order blocks were posted.
using MainPoster = std::function<void(std::function<void()>)>;

// The poster over the default GLib main context.
MainPoster glib_main_poster();

inline constexpr std::string_view SESSION_START_FAILED = "terminal runtime failed to start";

// Input sent while no session runs waits for the next start, up to this many bytes; what would
// go beyond is dropped, the oldest input kept, as it is what a person typed first.
inline constexpr std::size_t PENDING_INPUT_LIMIT = 64 * 1024;

class TerminalSession : public std::enable_shared_from_this<TerminalSession> {
public:
    using SearchCompletion = std::function<void(std::string const& query, bool case_sensitive, bool whole_word,
        TerminalSearchResults const& results)>;

    static std::shared_ptr<TerminalSession> create(
        TerminalRuntime runtime, MainPoster post_main, std::optional<std::string> initial_directory);
    ~TerminalSession();
    TerminalSession(TerminalSession const&) = delete;
    TerminalSession& operator=(TerminalSession const&) = delete;

    // Set on the main thread before start(); each runs on the main thread.
    std::function<void(TerminalGpuFrame const&, std::optional<TerminalImageSnapshot> const&)> on_update;
    std::function<void(std::string const& process_title, std::optional<std::string> const& title)> on_titles;
    std::function<void()> on_config_changed;
    std::function<void(std::string const& message)> on_error;
    std::function<void()> on_exit;
    // Input came while no session runs: it is not being sent (it waits, or with the waiting
    // input at its bound, it is dropped).
    std::function<void()> on_input_not_sent;

    void start();
    void restart();
    void stop();
    void send(std::string text);
    void resize(std::uint16_t cols, std::uint16_t rows, std::uint16_t cell_width, std::uint16_t cell_height);
    void scroll(std::int64_t rows, std::uint16_t col, std::uint16_t row, bool allow_application_input);
    void scroll_to_line(std::int64_t line);
    void search(std::string query, bool case_sensitive, bool whole_word, SearchCompletion completion);
    // Waits for the worker; the runtime's directory, else the initial one.
    std::optional<std::string> current_working_directory();

    // What the worker holds, read after the work queued before (for tests and logs).
    std::size_t pending_input_bytes();
    bool running();

private:
    struct Worker;
    TerminalSession(TerminalRuntime runtime, MainPoster post_main, std::optional<std::string> initial_directory);

    void queue(std::function<void(TerminalSession&)> work);
    template<typename T>
    T queue_and_wait(std::function<T(TerminalSession&)> work);
    void do_start();
    void do_stop();
    void drain();
    void poll_titles();
    template<typename Callback, typename... Args>
    void emit(Callback TerminalSession::*field, Args... args);

    TerminalRuntime m_runtime;
    MainPoster m_post_main;
    std::shared_ptr<Worker> m_worker;
    // Touched only on the worker.
    std::uint64_t m_session_id = 0;
    bool m_timer_armed = false;
    std::string m_pending_input;
    std::uint64_t m_frame_generation = 0;
    std::uint64_t m_image_generation = 0;
    std::chrono::steady_clock::time_point m_last_title_poll;
    std::optional<TerminalTitleState> m_last_title_state;
    std::uint64_t m_last_config_generation = 0;
    std::optional<std::string> const m_initial_directory;
};

}
