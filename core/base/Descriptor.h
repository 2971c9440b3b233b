#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace KivCore {

// Owns a file descriptor, or none (-1). Closing leaves errno as it was.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : m_descriptor(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor() { Close(); }

    explicit operator bool() const { return m_descriptor != -1; }
    int Get() const { return m_descriptor; }
    int Release() { return std::exchange(m_descriptor, -1); }
    void Close();

    // Both go on after a partial transfer or a signal, and return false with errno set.
    bool WriteAll(std::string_view bytes) const;
    bool ReadAll(std::string& bytes) const;

private:
    int m_descriptor = -1;
};

} // namespace KivCore
