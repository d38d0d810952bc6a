// A test's fixture class is not held to it.
class FakeView {
    GtkWidget* m_root = nullptr;
};
