// Sanitizer builds only: what the leak checker of every module executable reads at start-up. The
// libraries named here keep memory for the life of the process in ways the checker cannot follow;
// what they keep is theirs, not ours to check. The rules name the allocating library, since these
// libraries have no frame pointers for the checker to see further: objects we fail to release are
// still reported.
// - fontconfig, through which pango and poppler find fonts, keeps its configuration and patterns.
// - x265, behind the HEIC writer, keeps its encoder tables until exit.
// - GLib 2.74's MIME database loses a few bytes it allocates itself while guessing or describing a
//   content type (g_content_type_guess, g_content_type_get_description).
// - libsrt, which FFmpeg's libavformat brings, keeps an object from its start-up code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libx265.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libsrt-gnutls.so\n";
}

// The list of suppressions used would go to standard error, which carries only debug lines.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// The pixel encoders opened at run time (libvips' JPEG writer among them) keep thread-local state
// in dynamic TLS, whose ranges this toolchain's leak checker misreads while scanning the encoders'
// worker threads at exit: it crashes and fails the run. Not tracking dynamic TLS avoids that.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
