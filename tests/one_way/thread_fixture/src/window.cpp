// A class of a source file that keeps a window, its checker forgotten; a comment naming a
// GtkWidget* m_member is no member.
class GtkOwnView {
public:
    void present();

private:
    GtkWindow* m_window = nullptr; // the window
};
