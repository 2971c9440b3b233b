#pragma once

#include <chrono>
#include <thread>

namespace KivTest {

// How many times longer than in a release build the tests wait, as the build says: a sanitizer
// slows down what they wait for.
inline constexpr int kPatience = KIV_TEST_PATIENCE;

// The usual limit of a wait in a release build. It is generous: it only keeps a failing test from
// hanging.
inline constexpr std::chrono::seconds kWaitLimit{90};

// Polls until `condition` holds, for at most `limit` times the patience.
[[nodiscard]] bool WaitUntil(const auto& condition, std::chrono::seconds limit = kWaitLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit * kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace KivTest
