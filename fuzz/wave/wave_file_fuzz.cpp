// Any bytes as an audio file: the whole read path of the waveform command (opening, probing,
// decoding, the peaks and the reply) must answer without a crash, a hang or a runaway allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "wave/waveform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A file in memory, named through /proc like any path, keeps the disk out of the loop.
    int fd = memfd_create("wave-fuzz", 0);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    tw::Json reply = tw::waveReply("/proc/self/fd/" + std::to_string(fd), 64);
    close(fd);
    if (!reply.contains("ok")) __builtin_trap();
    if (reply["ok"] == true && reply["peaks"].size() != 64) __builtin_trap();
    return 0;
}
