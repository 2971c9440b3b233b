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

// For short work that is still wanted while the host stops, such as a read of what is left to show.
class NoStopSignal final : public StopSignal
{
public:
    bool IsStopRequested() const override { return false; }
};

inline const NoStopSignal kNoStop;

} // namespace KivCore
