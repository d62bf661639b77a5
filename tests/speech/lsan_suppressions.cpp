// libspeechd 0.11 drops its own error texts when a connection attempt fails (inside spd_open2);
// they are not ours to free, and a sanitized run would otherwise end on them. The full unwind lets
// the suppression see spd_open2 below glib, which has no frame pointers.
extern "C" const char* __lsan_default_suppressions() { return "leak:spd_open2\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
