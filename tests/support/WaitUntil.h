#pragma once

#include <chrono>
#include <thread>

namespace KivTest {

// Polls until `condition` holds. The limit is generous: it only keeps a failing test from hanging.
[[nodiscard]] bool WaitUntil(const auto& condition,
                             std::chrono::seconds limit = std::chrono::seconds(90))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace KivTest
