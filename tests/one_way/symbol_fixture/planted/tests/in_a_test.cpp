// A test may start what it needs.
#include <pthread.h>

int started(pthread_t* thread) { return pthread_create(thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr); }
