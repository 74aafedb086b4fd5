// The sanitizer build's leak check for a windowed run, made while the window is still open.
//
// Closing the window unloads the GL driver and the window system's libraries, and what they still
// held then reads as leaked from modules that are gone and cannot be named (so no suppression can
// take them). Checking just before the window closes, with every library loaded, reports only what
// really lost its last pointer; the end-of-process check is then skipped. Headless runs keep the
// check at exit.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace app {

// Declared right after the window, so it runs before the window's destructor.
struct leak_check_before_window_closes {
    leak_check_before_window_closes() = default;
    leak_check_before_window_closes(const leak_check_before_window_closes&) = delete;
    leak_check_before_window_closes& operator=(const leak_check_before_window_closes&) = delete;
    ~leak_check_before_window_closes() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();
#endif
    }
};

}  // namespace app
