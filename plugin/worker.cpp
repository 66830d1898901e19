#include "plugin/worker.h"

#include <chrono>
#include <thread>

#include "plugin/hook_install.h"
#include "plugin/log_file.h"
#include "scan/signatures.h"

void wait_one_second() {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::seconds(1);
    // A sleep may end early; go on sleeping until the deadline is really reached.
    for (clock::time_point now = clock::now(); now < deadline; now = clock::now()) {
        std::this_thread::sleep_for(deadline - now);
    }
}

void worker_main() {
    open_log_file();
    while (!scan_signatures()) wait_one_second();
    install_hooks();
}
