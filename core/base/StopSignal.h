#pragma once

namespace KivCore {

// Tells a long wait that the thread which is waiting should give up.
class StopSignal
{
public:
    virtual bool IsStopRequested() const = 0;

protected:
    ~StopSignal() = default;
};

} // namespace KivCore
