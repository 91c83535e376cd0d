// Race-detector builds: Embree builds its trees on TBB's worker threads, whose own
// synchronisation the uninstrumented library hides from the detector.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libtbb.so\n"; }
#endif
