/*
 * Checks choose_main_window as a table over two optional app ids, where nyappWindow is expected
 * only if a development id is given and differs from the declared one.
 */
#include <velmora/ui/shell/nyapp_shell.h>

#include <gtest/gtest.h>

using velmora::ui::shell::choose_main_window;
using velmora::ui::shell::MainWindow;

TEST(MainWindow, TheShellRunsTheDeclarationUnlessADevelopmentRunShowsAnotherMiniApp)
{
    struct Case {
        std::optional<std::string> declared_main;
        std::optional<std::string> development;
        MainWindow expected;
    };
    // Equal ids keep the shell, while a development id without a declared one counts as different
    // and gives nyappWindow.
    Case const cases[] = {
        { "app.brevon.home", std::nullopt, MainWindow::shell },
        { std::nullopt, std::nullopt, MainWindow::shell },
        { "app.test.fixture", "app.test.fixture", MainWindow::shell },
        { "app.brevon.home", "app.test.fixture", MainWindow::nyappWindow },
        { std::nullopt, "app.test.fixture", MainWindow::nyappWindow },
    };
    for (auto const& c : cases)
        EXPECT_EQ(choose_main_window(c.declared_main, c.development), c.expected)
            << c.declared_main.value_or("(none)") << " / " << c.development.value_or("(none)");
}
