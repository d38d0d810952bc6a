// The application binding with a start that needs no core: prints each command line the
// instance receives, so that a test can see a second launch arrive at the first.
#include <velmora/ui/application.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    velmora::ui::ApplicationOptions options;
    if (char const* id = std::getenv("VELMORA_UI_PROBE_APP_ID"))
        options.app_id = id;
    options.program_name = "velmora-ui-probe";
    options.version = "1.2.3";
    options.start = []() -> std::expected<void, std::string> {
        if (std::getenv("VELMORA_UI_PROBE_FAIL"))
            return std::unexpected("probe told to fail");
        return {};
    };
    options.on_command_line = [](std::vector<std::string> const& args) {
        std::string line = "command line:";
        for (auto const& arg : args)
            line += " " + arg;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    return velmora::ui::run_application(argc, argv, options);
}
