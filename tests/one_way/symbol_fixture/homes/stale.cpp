// A home that no longer posts.
int stale() { return 0; }
