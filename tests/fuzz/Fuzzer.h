#pragma once

#include <cstdlib>
#include <iostream>
#include <string_view>

// A fuzzer is a program made of one definition of Fuzz, which is handed arbitrary bytes and ends
// the process when it finds a fault. It may keep its host from one input to the next.

namespace KivTest {

void Fuzz(std::string_view input);

inline void Require(bool holds, std::string_view expectation)
{
    if (holds)
        return;
    std::cerr << "Expected that " << expectation << '\n';
    std::abort();
}

} // namespace KivTest
