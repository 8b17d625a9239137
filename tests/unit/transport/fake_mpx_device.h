// An in-process management-processor channel for the transport's tests,
// installed as the fake of all sixteen channel devices: scripted busy
// devices, poll results, frames to read and write failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "common/byte_order.h"

using Bytes = std::vector<uint8_t>;

struct FakeMpxDevice {
    struct PollStep {
        int result;
        short revents;
        int error;
    };
    struct ReadStep {
        Bytes frame;
        int error;  // non-zero: the read fails with it
    };

    std::set<int> busy;                 // channel indexes held by others
    std::vector<Bytes> written;         // every frame written, in order
    std::deque<int> write_errors;       // the next writes fail with these
    std::deque<PollStep> polls;         // scripted poll answers
    std::deque<ReadStep> reads;         // frames the device delivers
    std::vector<int> poll_timeouts;     // time-outs asked for
    bool answer_control = true;         // a HELLO or BYE gets a good reply
    int opened_index = -1;
    bool open = false;

    static FakeMpxDevice& install();  // fresh device, installed as the device back-end
    static void uninstall();

    void queue_frame(const Bytes& frame) { reads.push_back({frame, 0}); }
};

// Frame builders (little-endian, as on the channel).
Bytes mpx_frame(uint16_t cmd, uint16_t seq, uint32_t status, const Bytes& payload,
                int pktsz_override = -1);
Bytes control_reply(uint16_t seq, uint32_t status);
inline uint16_t le16(const Bytes& b, size_t offset) { return get_le16(b.data() + offset); }
inline uint32_t le32(const Bytes& b, size_t offset) { return get_le32(b.data() + offset); }
