// The link traps the store asks for, recorded instead of sent.
#pragma once

#include <utility>
#include <vector>

struct TrapRecorder {
    // (trap number, adapter position)
    static std::vector<std::pair<int, int>> sent;
};
