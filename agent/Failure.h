#pragma once

#include "core/base/Log.h"

#include <stdexcept>

namespace KivAgent {

// Something that keeps the agent from its work, described in one line for the user.
class Failure : public std::runtime_error
{
public:
    template <class... Arguments>
    explicit Failure(std::string_view format, const Arguments&... arguments)
        : std::runtime_error(KivCore::ToBytes(KivCore::Format(format, arguments...)))
    {
    }
};

} // namespace KivAgent
